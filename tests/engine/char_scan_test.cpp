/*
 * Tests the cut scanner from char_scan.h against a reference cutter and against its own
 * byte-at-a-time reading. Random texts are built in UTF-16 from weighted code ranges, encoded by
 * the reference, and scanned whole, byte by byte and in random pieces. Their cuts and unit counts
 * must equal the reference plan, and every piece must decode on its own. Hand-written GB18030 and
 * UTF-8 patterns are fed split at each byte and set at each offset of a block, so whole-block
 * counting must match the byte rules. Each check runs once per vector kind the processor offers.
 */
#include "char_scan.h"
#include "reference_cutter.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <span>
#include <string>
#include <unicode/utf16.h>
#include <vector>

namespace tarvimo {
namespace {

using Bytes = std::string;

// Reinterprets the string's bytes as unsigned without copying; the span points into text's storage
// and is valid only while that storage lives.
std::span<const unsigned char> asBytes(std::string_view text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// An inclusive range of code points and its weight, drawn against the other ranges and against the
// ASCII-run weight.
struct CodeRange {
    char32_t first, last;
    int weight;
};

// Characters from weighted ranges, with runs of ASCII ending in CR LF between them.
std::u16string generatedText(std::mt19937& random, std::size_t units,
                             std::span<const CodeRange> ranges, int asciiRunWeight)
{
    // For everyKind with asciiRunWeight 2 the total is 12 + 2 = 14, so pick draws 0–13 and the
    // draws 0 and 1 make an ASCII run.
    int total = asciiRunWeight;
    for (const CodeRange& range : ranges) {
        total += range.weight;
    }
    std::u16string text;
    std::uniform_int_distribution<int> pick(0, total - 1);
    // Checked only between additions, so the text can end past units by up to the length of one
    // ASCII run with its CR LF.
    while (text.size() < units) {
        int which = pick(random);
        if (which < asciiRunWeight) {
            // Long enough at times to fill whole blocks of ASCII.
            const int run = std::uniform_int_distribution<int>(1, 150)(random);
            for (int i = 0; i < run; ++i) {
                text += char16_t(std::uniform_int_distribution<int>(0x20, 0x7E)(random));
            }
            // Every ASCII run ends in CR LF, two more units of one byte each in both byte
            // encodings.
            text += u"\r\n";
            continue;
        }
        which -= asciiRunWeight;
        std::size_t r = 0;
        // Subtracts weights until which falls inside a range: for novelLike with asciiRunWeight 3,
        // which 188 becomes 185, then 15 past the hanzi, then 3 past the punctuation, so r = 2,
        // the full-width forms.
        while (which >= ranges[r].weight) {
            which -= ranges[r].weight;
            ++r;
        }
        // The distribution includes both ends of the range.
        const auto c = char32_t(std::uniform_int_distribution<std::uint32_t>(
            std::uint32_t(ranges[r].first), std::uint32_t(ranges[r].last))(random));
        // Past the BMP a character takes a surrogate pair, so text.size() counts UTF-16 units,
        // which is what the scanner's units are compared with.
        if (c < 0x10000) {
            text += char16_t(c);
        } else {
            text += char16_t(U16_LEAD(c));
            text += char16_t(U16_TRAIL(c));
        }
    }
    return text;
}

// Every kind of character in like measure: hanzi and punctuation, letters that take two or
// three UTF-8 bytes, BMP characters that GB18030 writes in four bytes, characters beyond the
// BMP.
constexpr CodeRange everyKind[] = {
    {0x20, 0x7E, 1},         // ASCII
    {0x4E00, 0x9FA5, 1},     // common hanzi: two GB18030 bytes, three UTF-8 bytes
    {0x3001, 0x3011, 1},     // Chinese punctuation
    {0xFF01, 0xFF5E, 1},     // full-width forms
    {0x00C0, 0x00FF, 1},     // Latin-1 letters: two UTF-8 bytes, two or four GB18030 bytes
    {0x0400, 0x04FF, 1},     // Cyrillic
    {0x0E01, 0x0E5B, 1},     // Thai: four GB18030 bytes from 0x81–0x84
    {0xAC00, 0xD7A3, 1},     // Hangul syllables: the same; 0xED-led in UTF-8
    {0x0800, 0x0FFF, 1},     // 0xE0-led in UTF-8
    {0x20000, 0x2A6D6, 1},   // CJK extension B: four bytes in both, two units, 0xF0-led
    {0x100000, 0x10FFFD, 1}, // 0xF4-led in UTF-8
    {0x1F600, 0x1F64F, 1},   // emoji
};

// Mostly hanzi and Chinese punctuation, as a novel is, the rarer kinds now and then.
constexpr CodeRange novelLike[] = {
    {0x4E00, 0x9FA5, 170}, {0x3001, 0x3011, 12}, {0xFF01, 0xFF1F, 8}, {0x20, 0x7E, 8},
    {0x20000, 0x2A6D6, 1}, {0x00C0, 0x00FF, 1},  {0x0E01, 0x0E5B, 1},
};

// Whole hands over every byte in one feed, byteByByte one byte per feed, randomPieces pieces of
// 0–20 bytes.
enum class Feeding { whole, byteByByte, randomPieces };

// wellFormed is false when any feed or the finish fails; units and cuts are what the scanner
// reports.
struct Scanned {
    bool wellFormed;
    std::int64_t units;
    std::vector<std::int64_t> cuts;
};

// seed fixes the piece sizes for Feeding::randomPieces, so a failing case repeats; maxCuts goes to
// the scanner unchanged.
Scanned scan(SourceEncoding encoding, std::string_view bytes, std::int64_t n, Feeding feeding,
             std::uint32_t seed = 1, std::size_t maxCuts = 1'000'000)
{
    CutScanner scanner(encoding, n, maxCuts);
    bool ok = true;
    std::mt19937 random(seed);
    std::size_t at = 0;
    // Feeding stops at the first failed feed, and ok && finish() then skips finish, so a rejected
    // source is never finished.
    while (at < bytes.size() && ok) {
        std::size_t size = bytes.size() - at;
        if (feeding == Feeding::byteByByte) {
            size = 1;
        } else if (feeding == Feeding::randomPieces) {
            // A piece can be zero bytes long, so the scanner is also fed empty spans; min keeps
            // the last piece inside the text.
            size = std::min(size, std::size_t(std::uniform_int_distribution<int>(0, 20)(random)));
        }
        ok = scanner.feed(asBytes(bytes.substr(at, size)));
        at += size;
    }
    ok = ok && scanner.finish();
    return {ok, scanner.units(), scanner.cuts()};
}

// Runs check once with each kind of vectors this processor can count with, since the wider
// ones must find exactly what the baseline finds; the default choice is restored after.
template <class Check> void forEachScanVectors(Check check)
{
    // Kinds this processor cannot run are skipped, so on some machines only the baseline is
    // checked.
    for (const ScanVectors vectors : {ScanVectors::baseline, ScanVectors::avx2}) {
        if (!scanVectorsAvailable(vectors)) {
            continue;
        }
        SCOPED_TRACE(vectors == ScanVectors::avx2 ? "AVX2 vectors" : "baseline vectors");
        // useScanVectors returns the choice before it; a fatal assertion inside check returns only
        // from check, so the restore still runs.
        const ScanVectors before = useScanVectors(vectors);
        check();
        useScanVectors(before);
    }
}

// name becomes the test's parameter name; reference and encoding must name the same encoding,
// since one encodes the text and the other scans it.
struct ReferenceCase {
    const char* name;
    reference::Encoding reference;
    SourceEncoding encoding;
};

class ScanAgainstReference : public ::testing::TestWithParam<ReferenceCase> {};

void expectCutsAsReference(const ReferenceCase& c)
{
    // A fixed seed gives the same 60 texts on every run: even rounds draw 50 + 37·round units from
    // everyKind, odd rounds 50 + 90·round units from novelLike.
    std::mt19937 random(20240611);
    for (int round = 0; round < 60; ++round) {
        const std::u16string text =
            round % 2 == 0 ? generatedText(random, 50 + std::size_t(round) * 37, everyKind, 2)
                           : generatedText(random, 50 + std::size_t(round) * 90, novelLike, 3);
        const Bytes bytes = reference::encode(text, c.reference);
        // From a cut at every unit up to the largest 32-bit value, which is far longer than any of
        // these texts.
        for (const std::int64_t n : {1, 2, 3, 4, 7, 64, 1000, 2147483647}) {
            const reference::Plan expected = reference::plan(bytes, n, c.reference);
            // The reference counts the UTF-16 units of the text, a surrogate pair as two.
            ASSERT_EQ(expected.units, std::int64_t(text.size()));
            for (const Feeding feeding :
                 {Feeding::whole, Feeding::byteByByte, Feeding::randomPieces}) {
                SCOPED_TRACE(::testing::Message()
                             << "round " << round << ", n " << n << ", feeding " << int(feeding));
                // round + 1 gives each round its own random piece sizes.
                const Scanned got = scan(c.encoding, bytes, n, feeding, round + 1);
                ASSERT_TRUE(got.wellFormed);
                EXPECT_EQ(got.units, expected.units);
                ASSERT_EQ(got.cuts, expected.cuts);
            }
            // Lossless by characters: each piece decodes on its own, and the pieces give the text.
            std::u16string joined;
            // Parts are numbered from 1 to partCount, each running from partBegin(k) to
            // partEnd(k).
            for (std::int64_t k = 1; k <= expected.partCount; ++k) {
                const auto piece =
                    reference::decode(std::string_view(bytes).substr(
                                          std::size_t(expected.partBegin(k)),
                                          std::size_t(expected.partEnd(k) - expected.partBegin(k))),
                                      c.reference);
                ASSERT_TRUE(piece.has_value()) << "piece " << k << " of n " << n;
                joined += *piece;
            }
            // Equal only if no byte is lost or repeated at a cut and no cut falls inside a
            // character.
            ASSERT_EQ(joined, text) << "n " << n;
        }
    }
}

TEST_P(ScanAgainstReference, CutsWhereTheReferenceCutterDoes)
{
    forEachScanVectors([] { expectCutsAsReference(GetParam()); });
}

// The name lambda gives each instance its parameter name, as in
// ScanAgainstReference.CutsWhereTheReferenceCutterDoes/Utf8.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ScanAgainstReference,
    ::testing::Values(
        ReferenceCase{"Gb18030", reference::Encoding::gb18030, SourceEncoding::gb18030},
        ReferenceCase{"Utf8", reference::Encoding::utf8, SourceEncoding::utf8},
        ReferenceCase{"Utf16le", reference::Encoding::utf16le, SourceEncoding::utf16le},
        ReferenceCase{"Utf16be", reference::Encoding::utf16be, SourceEncoding::utf16be}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Byte patterns, whole or cut off, with n = 1 so every character boundary is a cut.

// Set into longer text at every offset within a 64-byte block, between ASCII or between the
// commonest multi-byte characters, a pattern is read by the whole-block counting exactly as by
// the byte rules alone, which are all that one byte at a time ever meets.
void expectBlocksAgreeWithByteRulesOnce(SourceEncoding encoding, const Bytes& pattern)
{
    // A three-byte UTF-8 character or a two-byte GB18030 one, so the pattern also sits between
    // multi-byte characters.
    const Bytes hanzi = encoding == SourceEncoding::utf8 ? "\xE4\xB8\x80" : "\xB0\xA1";
    for (const Bytes& filler : {Bytes("a"), hanzi}) {
        Bytes suffix;
        // At least 150 bytes after the pattern, so whole blocks follow it for the kernels to
        // count.
        while (suffix.size() < 150) {
            suffix += filler;
        }
        // Offsets 0–69 put the pattern at every position of a 64-byte block and a few past it.
        for (std::size_t offset = 0; offset < 70; ++offset) {
            Bytes prefix;
            // Whole fillers up to the offset, then 'a' to fill: a three-byte filler at offset 7
            // gives two fillers and one 'a'.
            while (prefix.size() + filler.size() <= offset) {
                prefix += filler;
            }
            prefix.append(offset - prefix.size(), 'a');
            const Bytes text = prefix + pattern + suffix;
            for (const std::int64_t n : {1, 5, 1000}) {
                SCOPED_TRACE(::testing::Message() << "offset " << offset << ", filler "
                                                  << filler.size() << " bytes, n " << n);
                const Scanned blocks = scan(encoding, text, n, Feeding::whole);
                const Scanned bytes = scan(encoding, text, n, Feeding::byteByByte);
                // Only acceptance must agree for a rejected text; units and cuts are compared only
                // when the byte-by-byte scan succeeds.
                ASSERT_EQ(blocks.wellFormed, bytes.wellFormed);
                if (bytes.wellFormed) {
                    ASSERT_EQ(blocks.units, bytes.units);
                    ASSERT_EQ(blocks.cuts, bytes.cuts);
                }
            }
        }
    }
}

void expectBlocksAgreeWithByteRules(SourceEncoding encoding, const Bytes& pattern)
{
    forEachScanVectors([&] { expectBlocksAgreeWithByteRulesOnce(encoding, pattern); });
}

struct PatternCase {
    const char* name;
    Bytes bytes;
    // For FourByteBeyondBmp the four-byte character takes two units, so its end appears twice: {4,
    // 4, 5}.
    std::vector<std::int64_t> cuts; // character ends, a two-unit character giving two
};

class Gb18030Patterns : public ::testing::TestWithParam<PatternCase> {};

TEST_P(Gb18030Patterns, GroupBytesTheSameWhereverTheBuffersBreak)
{
    const PatternCase& c = GetParam();
    // With n = 1 each unit gives one cut, so the cuts count the units.
    const std::int64_t units = std::int64_t(c.cuts.size());
    const Scanned whole = scan(SourceEncoding::gb18030, c.bytes, 1, Feeding::whole);
    EXPECT_TRUE(whole.wellFormed);
    EXPECT_EQ(whole.cuts, c.cuts);
    EXPECT_EQ(whole.units, units);
    // Every place a buffer can end, and every byte alone.
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
        // maxCuts of 100 is more than any pattern here has units, so no cut is dropped.
        CutScanner scanner(SourceEncoding::gb18030, 1, 100);
        ASSERT_TRUE(scanner.feed(asBytes(std::string_view(c.bytes).substr(0, split))));
        ASSERT_TRUE(scanner.feed(asBytes(std::string_view(c.bytes).substr(split))));
        ASSERT_TRUE(scanner.finish());
        EXPECT_EQ(scanner.cuts(), c.cuts) << "split after byte " << split;
    }
    EXPECT_EQ(scan(SourceEncoding::gb18030, c.bytes, 1, Feeding::byteByByte).cuts, c.cuts);
    expectBlocksAgreeWithByteRules(SourceEncoding::gb18030, c.bytes);
}

// In FourByteFourthNotDigit, 0x81 0x30 0x81 fails as a four-byte start because 0x81 is no digit,
// so 0x81 stands alone (cut 1), 0x30 is ASCII (2), 0x81 0x81 is a double-byte character (4) and
// 0x40 ends at 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, Gb18030Patterns,
    ::testing::Values(
        PatternCase{"Ascii", "AB\r\n", {1, 2, 3, 4}},
        PatternCase{"TwoByteLowestAndHighest", "\x81\x40\xFE\xFE", {2, 4}},
        PatternCase{"TwoByteAroundDel", "\x81\x7E\x81\x80", {2, 4}},
        PatternCase{"FourByteInBmp", "\x81\x30\x81\x30\x84\x31\xA4\x39", {4, 8}},
        PatternCase{"FourByteBeyondBmp",
                    "\x90\x30\x81\x30"
                    "A",
                    {4, 4, 5}},
        PatternCase{"FourByteRow",
                    "\x81\x30\x81\x30\x81\x30\x81\x31\x95\x32\x82\x36\x81\x30\x81\x32",
                    {4, 8, 12, 12, 16}},
        PatternCase{
            "FourByteFromLead85CountsTwo", "\x85\x30\x81\x30\xFE\x39\xFE\x39", {4, 4, 8, 8}},
        PatternCase{"LoneBytes80AndFF",
                    "\x80\xFF"
                    "A",
                    {1, 2, 3}},
        PatternCase{"SecondByteDel", "\x81\x7F", {1, 2}},
        PatternCase{"SecondByteFF", "\x81\xFF", {1, 2}},
        PatternCase{"SecondByteControl", "\x81\x0A", {1, 2}},
        PatternCase{"LeadAsSecondByte", "\x81\x81\x30", {2, 3}},
        PatternCase{"FourByteBrokenAtThird", "\x81\x30\x20\x41", {1, 2, 3, 4}},
        PatternCase{"FourByteBrokenAtFourth", "\x81\x30\x81\x20", {1, 2, 3, 4}},
        PatternCase{"FourByteFourthNotDigit", "\x81\x30\x81\x81\x40", {1, 2, 4, 5}},
        PatternCase{"CutOffLead", "A\x81", {1, 2}},
        PatternCase{"CutOffAfterDigit", "\x81\x30", {1, 2}},
        PatternCase{"CutOffAfterThird", "\x81\x30\x81", {1, 2, 3}},
        PatternCase{"CutOffTwoByteAfterDigitPair", "\x81\x30\x81\x40", {1, 2, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// cuts is read only when wellFormed is true.
struct Utf8Case {
    const char* name;
    Bytes bytes;
    bool wellFormed;
    std::vector<std::int64_t> cuts; // when well-formed
};

class Utf8Patterns : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Patterns, AreTakenOrRejectedWhereverTheBuffersBreak)
{
    const Utf8Case& c = GetParam();
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
        CutScanner scanner(SourceEncoding::utf8, 1, 100);
        // && stops at the first failure, so a rejected first piece is never followed by the second
        // or by finish.
        const bool ok = scanner.feed(asBytes(std::string_view(c.bytes).substr(0, split))) &&
                        scanner.feed(asBytes(std::string_view(c.bytes).substr(split))) &&
                        scanner.finish();
        EXPECT_EQ(ok, c.wellFormed) << "split after byte " << split;
        // A scan that succeeds where the case expects rejection has already failed the check
        // above, so its cuts are not compared.
        if (ok && c.wellFormed) {
            EXPECT_EQ(scanner.cuts(), c.cuts) << "split after byte " << split;
        }
    }
    const Scanned byteByByte = scan(SourceEncoding::utf8, c.bytes, 1, Feeding::byteByByte);
    EXPECT_EQ(byteByByte.wellFormed, c.wellFormed);
    expectBlocksAgreeWithByteRules(SourceEncoding::utf8, c.bytes);
}

// In Gb18030Hanzi the lead 0xD6 claims 0xD0, which is no continuation byte, so the bytes are
// rejected as UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Patterns,
    ::testing::Values(Utf8Case{"ByteOrderMark",
                               "\xEF\xBB\xBF"
                               "A",
                               true,
                               {3, 4}},
                      Utf8Case{"LowestTwoByte", "\xC2\x80", true, {2}},
                      Utf8Case{"HighestTwoByte", "\xDF\xBF", true, {2}},
                      Utf8Case{"LowestThreeByte", "\xE0\xA0\x80", true, {3}},
                      Utf8Case{"LastBeforeSurrogates", "\xED\x9F\xBF", true, {3}},
                      Utf8Case{"FirstAfterSurrogates", "\xEE\x80\x80", true, {3}},
                      Utf8Case{"LowestFourByte", "\xF0\x90\x80\x80", true, {4, 4}},
                      Utf8Case{"HighestCodePoint", "\xF4\x8F\xBF\xBF", true, {4, 4}},
                      Utf8Case{"LoneContinuation", "\x80", false, {}},
                      Utf8Case{"OverlongTwoByte", "\xC0\x80", false, {}},
                      Utf8Case{"OverlongTwoByteC1", "\xC1\xBF", false, {}},
                      Utf8Case{"OverlongThreeByte", "\xE0\x9F\xBF", false, {}},
                      Utf8Case{"OverlongFourByte", "\xF0\x8F\xBF\xBF", false, {}},
                      Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", false, {}},
                      Utf8Case{"BeyondU10FFFF", "\xF4\x90\x80\x80", false, {}},
                      Utf8Case{"LeadF5", "\xF5\x80\x80\x80", false, {}},
                      Utf8Case{"ByteFF", "\xFF", false, {}},
                      Utf8Case{"BadContinuation", "\xE4\x41\x80", false, {}},
                      Utf8Case{"ThreeByteEndsEarly", "\xE4\x80\x41", false, {}},
                      Utf8Case{"FourByteEndsEarly", "\xF0\x9F\x98\x41", false, {}},
                      Utf8Case{"FourByteF1EndsEarly", "\xF1\x80\x80\x41", false, {}},
                      Utf8Case{"FourByteF1", "\xF1\x80\x80\x80", true, {4, 4}},
                      Utf8Case{"ContinuationTooMany", "\xC3\xA9\xA9", false, {}},
                      Utf8Case{"CutOffTwoByte", "A\xC3", false, {}},
                      Utf8Case{"CutOffThreeByte", "\xE4\xB8", false, {}},
                      Utf8Case{"CutOffFourByte", "\xF0\x9F\x98", false, {}},
                      Utf8Case{"Gb18030Hanzi", "\xD6\xD0\xCE\xC4", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The character-length functions on their own, where the bytes at hand cannot yet tell.

struct LengthCase {
    // The expected result of gb18030CharLength for these bytes.
    Bytes bytes;
    // The expected result of utf8CharLength; in the cases 0 stands where more bytes could still
    // decide and -1 where the first bytes already break the rules.
    int gb18030;
    int utf8;
};

TEST(CharLength, WaitsForMoreBytesOnlyWhileTheyCouldStillChangeTheAnswer)
{
    // "\x81\x30\x7F" gives 1 for GB18030, since 0x7F cannot be the third byte of a four-byte
    // character and the lead stands alone, while "\x81\x30\x81" gives 0 because a fourth byte
    // could still be a digit.
    const LengthCase cases[] = {
        {"A", 1, 1},
        {"\x81", 0, -1},
        {"\x81\x30", 0, -1},
        {"\x81\x30\x81", 0, -1},
        {"\x81\x30\x7F", 1, -1},
        {"\x81\x20", 1, -1},
        {"\xE4", 0, 0},
        {"\xE4\xB8", 2, 0},
        {"\xE4\x41", 2, -1},
        {"\xF0\x9F\x98", 2, 0},
        {"\xF0\x8F", 2, -1},
        {"\xED\xA0", 2, -1},
        {"\xC3\xA9", 2, 2},
    };
    for (const LengthCase& c : cases) {
        const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_EQ(gb18030CharLength(p, c.bytes.size()), c.gb18030)
            << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(utf8CharLength(p, c.bytes.size()), c.utf8) << ::testing::PrintToString(c.bytes);
    }
}

// ---------------------------------------------------------------------------------------------

TEST(CutScanner, KeepsOnlyTheFirstCutsAskedForButCountsEveryUnit)
{
    // maxCuts 3 keeps the cuts at 2, 4 and 6, yet all 26 units are still counted.
    for (const SourceEncoding encoding : {SourceEncoding::utf8, SourceEncoding::gb18030}) {
        const Scanned got = scan(encoding, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 2, Feeding::whole, 1, 3);
        EXPECT_EQ(got.cuts, (std::vector<std::int64_t>{2, 4, 6}));
        EXPECT_EQ(got.units, 26);
    }
}

TEST(CutScanner, PlacesCutsInsideLongAsciiRunsOnTheRightByte)
{
    // 100 ASCII bytes hold one whole 64-byte block and a tail, so cuts fall both inside the block
    // and after it.
    const Bytes text(100, 'a');
    for (const std::int64_t n : {1, 3, 8, 9, 17}) {
        std::vector<std::int64_t> expected;
        // Each ASCII byte is one unit and one byte, so cuts fall every n bytes: n = 17 gives 17,
        // 34, 51, 68 and 85.
        for (std::int64_t at = n; at <= 100; at += n) {
            expected.push_back(at);
        }
        for (const SourceEncoding encoding : {SourceEncoding::utf8, SourceEncoding::gb18030}) {
            EXPECT_EQ(scan(encoding, text, n, Feeding::whole).cuts, expected) << "n " << n;
        }
    }
}

TEST(CutScanner, MovesACutThatWouldSplitASurrogatePairToJustAfterIt)
{
    // "A😀B" and "A𠀀B": with n = 2 the cut after unit 2 would fall inside the pair.
    EXPECT_EQ(scan(SourceEncoding::utf8,
                   "A\xF0\x9F\x98\x80"
                   "B",
                   2, Feeding::whole)
                  .cuts,
              (std::vector<std::int64_t>{5, 6}));
    // 0x95 0x32 0x82 0x36 is a four-byte GB18030 character of two units, so its cut moves to byte
    // 5 as the UTF-8 one does.
    EXPECT_EQ(scan(SourceEncoding::gb18030,
                   "A\x95\x32\x82\x36"
                   "B",
                   2, Feeding::whole)
                  .cuts,
              (std::vector<std::int64_t>{5, 6}));
    // With n = 1 the cut inside the pair and the one after it meet: an empty piece.
    EXPECT_EQ(scan(SourceEncoding::utf8,
                   "A\xF0\x9F\x98\x80"
                   "B",
                   1, Feeding::whole)
                  .cuts,
              (std::vector<std::int64_t>{1, 5, 5, 6}));
}

TEST(CutScanner, EmptySourceHasNoUnitsAndNoCuts)
{
    // With no bytes the feed loop never runs, and only finish is called.
    for (const SourceEncoding encoding : {SourceEncoding::utf8, SourceEncoding::gb18030}) {
        const Scanned got = scan(encoding, "", 1, Feeding::whole);
        EXPECT_TRUE(got.wellFormed);
        EXPECT_EQ(got.units, 0);
        EXPECT_TRUE(got.cuts.empty());
    }
}

} // namespace
} // namespace tarvimo
