#include "cut_scanner.h"
#include "engine_limits.h"
#include "reference_cutter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unicode/utf16.h>
#include <utility>
#include <vector>

namespace tarvimo {
namespace {

using Bytes = std::string;

std::span<const unsigned char> asBytes(std::string_view text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

struct CodeRange {
    char32_t first, last;
    int weight;
};

// Characters from weighted ranges, with runs of ASCII ending in CR LF between them.
std::u16string generatedText(std::mt19937& random, std::size_t units,
                             std::span<const CodeRange> ranges, int asciiRunWeight)
{
    int total = asciiRunWeight;
    for (const CodeRange& range : ranges) {
        total += range.weight;
    }
    std::u16string text;
    std::uniform_int_distribution<int> pick(0, total - 1);
    while (text.size() < units) {
        int which = pick(random);
        if (which < asciiRunWeight) {
            // Long enough at times to fill whole blocks of ASCII.
            const int run = std::uniform_int_distribution<int>(1, 150)(random);
            for (int i = 0; i < run; ++i) {
                text += char16_t(std::uniform_int_distribution<int>(0x20, 0x7E)(random));
            }
            text += u"\r\n";
            continue;
        }
        which -= asciiRunWeight;
        std::size_t r = 0;
        while (which >= ranges[r].weight) {
            which -= ranges[r].weight;
            ++r;
        }
        const auto c = char32_t(std::uniform_int_distribution<std::uint32_t>(
            std::uint32_t(ranges[r].first), std::uint32_t(ranges[r].last))(random));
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

enum class Feeding { whole, byteByByte, randomPieces };

// What a scan found; wellFormed: the source is in the encoding (for UTF-8, by the damage ratio).
struct Scanned {
    bool wellFormed;
    std::int64_t units;
    std::vector<std::int64_t> cuts;
    // In UTF-8: well-formed characters of more than one byte, and ill-formed sequences.
    std::int64_t multiByte = 0;
    std::int64_t illFormed = 0;
};

// Every damaged UTF-8 source is UTF-8: how the scan groups the damage, whatever its amount.
constexpr Utf8Judging anyDamage{0, std::nullopt};

Scanned scan(SourceEncoding encoding, std::string_view bytes, std::int64_t n, Feeding feeding,
             ScanVectors vectors = widestScanVectors(), std::uint32_t seed = 1,
             std::size_t maxCuts = 1'000'000, Utf8Judging judging = {})
{
    CutScanner scanner(encoding, n, maxCuts, vectors, judging);
    bool ok = true;
    std::mt19937 random(seed);
    std::size_t at = 0;
    while (at < bytes.size() && ok) {
        std::size_t size = bytes.size() - at;
        if (feeding == Feeding::byteByByte) {
            size = 1;
        } else if (feeding == Feeding::randomPieces) {
            size = std::min(size, std::size_t(std::uniform_int_distribution<int>(0, 20)(random)));
        }
        ok = scanner.feed(asBytes(bytes.substr(at, size)));
        at += size;
    }
    ok = ok && scanner.finish();
    return {ok, scanner.units(), scanner.cuts(), scanner.multiByteCharacters(),
            scanner.illFormedSequences()};
}

// Runs check once with each vector width this build and processor have, none (the byte rules
// alone) included, since every width must find exactly what the byte rules find.
template <class Check> void forEachScanVectors(Check check)
{
    for (const ScanVectors vectors : availableScanVectors()) {
        SCOPED_TRACE(::testing::Message() << "vectors " << scanVectorsName(vectors));
        check(vectors);
    }
}

// The units and cuts of the whole text by the byte rules alone, one character after another,
// each seeing every byte after it: the truth the vector kernels must match. In UTF-8 an
// ill-formed sequence is one unit, and the text is UTF-8 when its multi-byte characters number
// at least damageRatio times those.
Scanned byteRuleScan(SourceEncoding encoding, std::string_view text, std::int64_t n,
                     std::int64_t damageRatio = utf8DamageRatio)
{
    Scanned walk{true, 0, {}};
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::int64_t target = n;
    std::int64_t multiByte = 0;
    std::int64_t illFormed = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t available = text.size() - at;
        int length = 0;
        int units = 0;
        if (encoding == SourceEncoding::gb18030) {
            length = std::max(1, gb18030CharLength(bytes + at, available));
            units = gb18030CharUnits(bytes[at], length);
        } else {
            length = utf8CharLength(bytes + at, available);
            // Cut off by the end of the text: the bytes left are one ill-formed sequence.
            length = length == 0 ? -int(available) : length;
            units = length < 0 ? 1 : utf8CharUnits(length);
            illFormed += length < 0 ? 1 : 0;
            multiByte += length > 1 ? 1 : 0;
            length = std::abs(length);
        }
        at += std::size_t(length);
        walk.units += units;
        for (; target <= walk.units; target += n) {
            walk.cuts.push_back(std::int64_t(at));
        }
    }
    walk.wellFormed = multiByte >= damageRatio * illFormed;
    walk.multiByte = multiByte;
    walk.illFormed = illFormed;
    return walk;
}

// Every width, fed the text whole and in random pieces, finds what the byte rules find: whether
// the text is UTF-8 by the ratio, and where a text with any damage is cut when it is taken as
// UTF-8.
void expectEveryWidthAsByteRules(SourceEncoding encoding, std::string_view text, std::int64_t n,
                                 std::uint32_t seed)
{
    const Scanned truth = byteRuleScan(encoding, text, n);
    const Scanned anyDamageTruth = byteRuleScan(encoding, text, n, 0);
    // The walk itself agrees with the shared reference cutter, which groups damage by ICU.
    const reference::Plan plan =
        reference::plan(text, n,
                        encoding == SourceEncoding::utf8 ? reference::Encoding::utf8
                                                         : reference::Encoding::gb18030);
    ASSERT_EQ(plan.units, anyDamageTruth.units);
    ASSERT_EQ(plan.cuts, anyDamageTruth.cuts);
    if (encoding == SourceEncoding::utf8) {
        ASSERT_EQ(reference::encodingOf(text) == reference::Encoding::utf8, truth.wellFormed);
    }
    forEachScanVectors([&](ScanVectors vectors) {
        for (const Feeding feeding : {Feeding::whole, Feeding::randomPieces}) {
            SCOPED_TRACE(::testing::Message() << "n " << n << ", feeding " << int(feeding));
            const Scanned got = scan(encoding, text, n, feeding, vectors, seed);
            ASSERT_EQ(got.wellFormed, truth.wellFormed);
            if (truth.wellFormed) {
                ASSERT_EQ(got.units, truth.units);
                ASSERT_EQ(got.cuts, truth.cuts);
            }
            const Scanned damaged =
                scan(encoding, text, n, feeding, vectors, seed, 1'000'000, anyDamage);
            ASSERT_TRUE(damaged.wellFormed);
            ASSERT_EQ(damaged.units, anyDamageTruth.units);
            ASSERT_EQ(damaged.cuts, anyDamageTruth.cuts);
            ASSERT_EQ(damaged.multiByte, anyDamageTruth.multiByte);
            ASSERT_EQ(damaged.illFormed, anyDamageTruth.illFormed);
        }
    });
}

struct ReferenceCase {
    const char* name;
    reference::Encoding reference;
    SourceEncoding encoding;
};

class ScanAgainstReference : public ::testing::TestWithParam<ReferenceCase> {};

void expectCutsAsReference(const ReferenceCase& c, ScanVectors vectors)
{
    std::mt19937 random(20240611);
    for (int round = 0; round < 60; ++round) {
        const std::u16string text =
            round % 2 == 0 ? generatedText(random, 50 + std::size_t(round) * 37, everyKind, 2)
                           : generatedText(random, 50 + std::size_t(round) * 90, novelLike, 3);
        const Bytes bytes = reference::encode(text, c.reference);
        for (const std::int64_t n : {1, 2, 3, 4, 7, 64, 1000, 2147483647}) {
            const reference::Plan expected = reference::plan(bytes, n, c.reference);
            ASSERT_EQ(expected.units, std::int64_t(text.size()));
            for (const Feeding feeding :
                 {Feeding::whole, Feeding::byteByByte, Feeding::randomPieces}) {
                SCOPED_TRACE(::testing::Message()
                             << "round " << round << ", n " << n << ", feeding " << int(feeding));
                const Scanned got = scan(c.encoding, bytes, n, feeding, vectors, round + 1);
                ASSERT_TRUE(got.wellFormed);
                EXPECT_EQ(got.units, expected.units);
                ASSERT_EQ(got.cuts, expected.cuts);
            }
            // Lossless by characters: each piece decodes on its own, and the pieces give the text.
            std::u16string joined;
            for (std::int64_t k = 1; k <= expected.partCount; ++k) {
                const auto piece =
                    reference::decode(std::string_view(bytes).substr(
                                          std::size_t(expected.partBegin(k)),
                                          std::size_t(expected.partEnd(k) - expected.partBegin(k))),
                                      c.reference);
                ASSERT_TRUE(piece.has_value()) << "piece " << k << " of n " << n;
                joined += *piece;
            }
            ASSERT_EQ(joined, text) << "n " << n;
        }
    }
}

TEST_P(ScanAgainstReference, CutsWhereTheReferenceCutterDoes)
{
    forEachScanVectors([](ScanVectors vectors) { expectCutsAsReference(GetParam(), vectors); });
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, ScanAgainstReference,
    ::testing::Values(
        ReferenceCase{"Gb18030", reference::Encoding::gb18030, SourceEncoding::gb18030},
        ReferenceCase{"Utf8", reference::Encoding::utf8, SourceEncoding::utf8},
        ReferenceCase{"Utf16le", reference::Encoding::utf16le, SourceEncoding::utf16le},
        ReferenceCase{"Utf16be", reference::Encoding::utf16be, SourceEncoding::utf16be}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Texts of the kinds that once sent the GB18030 scan to byte steps, and random bytes, against the
// byte rules with every width.

// Pieces of GB18030 text, each whole characters; the text is any mix of them.
// Hanzi of GB 2312 and of GBK (second bytes 0x40–0x7E and 0x80 too); digits, which after a lead
// may begin a four-byte character, and Latin letters, which after a lead are its second byte;
// four-byte characters of one unit and of two; bytes that begin nothing; a lone lead.
const std::vector<Bytes> gbPieces = {
    "\xB0\xA1", "\x81\x40", "\x9F\x7E",         "\xFE\x80",         "\xAA\x5A",         "7",
    "Az",       "\r\n",     "\x81\x30\x81\x30", "\x84\x31\xA4\x39", "\x95\x32\x82\x36", "\x80",
    "\xFF",     "\x81",
};

// Random text from the pieces; weights gives each piece's weight, in the order above.
Bytes gbPieceText(std::mt19937& random, std::size_t size, const std::vector<int>& weights)
{
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    Bytes text;
    while (text.size() < size) {
        text += gbPieces[pick(random)];
    }
    return text;
}

TEST(EveryWidth, CountsMixedGb18030TextsAsTheByteRules)
{
    // Mostly hanzi with low second bytes, digits and letters; then four-byte characters often,
    // in rows too; then everything alike.
    const std::vector<std::vector<int>> mixes = {
        {40, 10, 5, 5, 5, 10, 10, 3, 0, 0, 0, 0, 0, 0},
        {40, 10, 5, 5, 5, 10, 10, 3, 1, 1, 1, 0, 0, 0},
        {20, 5, 5, 5, 5, 10, 5, 3, 10, 10, 10, 1, 1, 2},
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    };
    std::mt19937 random(20240612);
    for (std::size_t mix = 0; mix < mixes.size(); ++mix) {
        for (int round = 0; round < 40; ++round) {
            const Bytes text = gbPieceText(random, 200 + std::size_t(round) * 23, mixes[mix]);
            const std::int64_t n = std::uniform_int_distribution<std::int64_t>(1, 400)(random);
            SCOPED_TRACE(::testing::Message() << "mix " << mix << ", round " << round);
            expectEveryWidthAsByteRules(SourceEncoding::gb18030, text, n, std::uint32_t(round));
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(EveryWidth, CountsRandomBytesAsTheByteRules)
{
    // Bytes drawn from the classes the rules tell apart, leads most often; and for UTF-8 a
    // well-formed text with one byte changed now and then, so that some stay well-formed.
    std::mt19937 random(20240613);
    const std::pair<int, int> gbClasses[] = {{0x81, 0xFE}, {0x81, 0xFE}, {0x81, 0xFE},
                                             {0x40, 0x7E}, {0x30, 0x39}, {0x80, 0x80},
                                             {0xFF, 0xFF}, {0x00, 0x2F}, {0x7F, 0x7F}};
    for (int round = 0; round < 150; ++round) {
        const std::size_t size = 100 + std::size_t(round) * 7;
        Bytes gb;
        while (gb.size() < size) {
            const auto& [low, high] = gbClasses[std::uniform_int_distribution<std::size_t>(
                0, std::size(gbClasses) - 1)(random)];
            gb += char(std::uniform_int_distribution<int>(low, high)(random));
        }
        Bytes text = reference::encode(generatedText(random, size / 2, everyKind, 2),
                                       reference::Encoding::utf8);
        if (round % 2 == 0) {
            text[std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random)] =
                char(std::uniform_int_distribution<int>(0x80, 0xFF)(random));
        }
        const std::int64_t n = std::uniform_int_distribution<std::int64_t>(1, 300)(random);
        SCOPED_TRACE(::testing::Message() << "round " << round);
        expectEveryWidthAsByteRules(SourceEncoding::gb18030, gb, n, std::uint32_t(round));
        expectEveryWidthAsByteRules(SourceEncoding::utf8, text, n, std::uint32_t(round));
        if (HasFatalFailure()) {
            return;
        }
    }
}

// The GB18030 kernels settle every block of text whose four-byte characters lie apart and
// inside a block, whatever sits between the double-byte characters: no block of such text is
// left to the byte rules, and what they count is what the byte rules count.
TEST(EveryWidth, Gb18030KernelsSettleWholeBlocksOfMixedText)
{
    constexpr std::size_t blocks = 16;
    std::mt19937 random(20240614);
    const std::vector<int> noFours = {40, 10, 5, 5, 5, 10, 10, 3, 0, 0, 0, 1, 1, 0};
    for (int round = 0; round < 50; ++round) {
        // The kernels read the blocks only; the bytes after them settle the last character.
        Bytes text = gbPieceText(random, blocks * kernelBlockSize + 8, noFours);
        // Four-byte characters, each whole inside its block, apart from any other, after a
        // character that ends where it begins.
        for (std::size_t block = 0; block < blocks; block += 3) {
            const std::size_t at = block * kernelBlockSize + 20 + std::size_t(round % 30);
            std::size_t start = 0;
            while (start + std::size_t(std::max(
                               1, gb18030CharLength(
                                      reinterpret_cast<const unsigned char*>(text.data()) + start,
                                      text.size() - start))) <=
                   at) {
                start += std::size_t(std::max(
                    1,
                    gb18030CharLength(reinterpret_cast<const unsigned char*>(text.data()) + start,
                                      text.size() - start)));
            }
            text.replace(start, 4, round % 2 == 0 ? "\x81\x30\x81\x30" : "\x95\x32\x82\x36");
            text[start + 4] = 'a'; // ends whatever the replacement cut off
        }
        for (const ScanVectors vectors : availableScanVectors()) {
            const VectorKernels* kernels = kernelsFor(vectors);
            if (kernels == nullptr) {
                continue;
            }
            SCOPED_TRACE(::testing::Message()
                         << "vectors " << scanVectorsName(vectors) << ", round " << round);
            const auto* data = reinterpret_cast<const unsigned char*>(text.data());
            const Gb18030Count count = kernels->gb18030(data, blocks);
            ASSERT_EQ(count.blocks, blocks);
            const std::size_t taken = blocks * kernelBlockSize - count.unfinished;
            // With n = 1 the byte rules' cuts are the ends of the characters, a two-unit one
            // giving two: what is taken must end at one, with as many units before it.
            const Scanned truth = byteRuleScan(SourceEncoding::gb18030, text, 1);
            const auto after =
                std::upper_bound(truth.cuts.begin(), truth.cuts.end(), std::int64_t(taken));
            ASSERT_NE(after, truth.cuts.begin());
            EXPECT_EQ(after[-1], std::int64_t(taken));
            EXPECT_EQ(count.units, after - truth.cuts.begin());
            if (count.unfinished == 1) {
                EXPECT_EQ(gb18030CharLength(data + taken, 2), 2);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Byte patterns, whole or cut off, with n = 1 so every character boundary is a cut.

// Set into longer text at every offset across the first two block boundaries, between fillers
// of each kind the kernels count (ASCII, the commonest characters, and for GB18030 double-byte
// characters with second bytes 0x40–0x7E, which make runs of odd length, and digits), a pattern
// is read by every width exactly as by the byte rules.
void expectBlocksAgreeWithByteRules(SourceEncoding encoding, const Bytes& pattern)
{
    const std::vector<Bytes> fillers =
        encoding == SourceEncoding::utf8
            ? std::vector<Bytes>{"a", "\xE4\xB8\x80", "\xC3\xA9", "\xF0\x9F\x98\x80"}
            : std::vector<Bytes>{"a", "\xB0\xA1", "\x81\x40\xB0", "7\xFE\x7E"};
    const std::size_t lastOffset = 2 * kernelBlockSize + 8;
    for (const Bytes& filler : fillers) {
        Bytes suffix;
        while (suffix.size() < 3 * kernelBlockSize) {
            suffix += filler;
        }
        for (std::size_t offset = 0; offset <= lastOffset; ++offset) {
            Bytes prefix;
            while (prefix.size() + filler.size() <= offset) {
                prefix += filler;
            }
            prefix.append(offset - prefix.size(), 'a');
            const Bytes text = prefix + pattern + suffix;
            for (const std::int64_t n : {1, 5, 1000}) {
                SCOPED_TRACE(::testing::Message() << "offset " << offset << ", filler "
                                                  << ::testing::PrintToString(filler));
                expectEveryWidthAsByteRules(encoding, text, n, std::uint32_t(offset));
                if (::testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

struct PatternCase {
    const char* name;
    Bytes bytes;
    std::vector<std::int64_t> cuts; // character ends, a two-unit character giving two
};

class Gb18030Patterns : public ::testing::TestWithParam<PatternCase> {};

TEST_P(Gb18030Patterns, GroupBytesTheSameWhereverTheBuffersBreak)
{
    const PatternCase& c = GetParam();
    const std::int64_t units = std::int64_t(c.cuts.size());
    const Scanned whole = scan(SourceEncoding::gb18030, c.bytes, 1, Feeding::whole);
    EXPECT_TRUE(whole.wellFormed);
    EXPECT_EQ(whole.cuts, c.cuts);
    EXPECT_EQ(whole.units, units);
    // Every place a buffer can end, and every byte alone.
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
        CutScanner scanner(SourceEncoding::gb18030, 1, 100);
        ASSERT_TRUE(scanner.feed(asBytes(std::string_view(c.bytes).substr(0, split))));
        ASSERT_TRUE(scanner.feed(asBytes(std::string_view(c.bytes).substr(split))));
        ASSERT_TRUE(scanner.finish());
        EXPECT_EQ(scanner.cuts(), c.cuts) << "split after byte " << split;
    }
    EXPECT_EQ(scan(SourceEncoding::gb18030, c.bytes, 1, Feeding::byteByByte).cuts, c.cuts);
    expectBlocksAgreeWithByteRules(SourceEncoding::gb18030, c.bytes);
}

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
        PatternCase{"CutOffTwoByteAfterDigitPair", "\x81\x30\x81\x40", {1, 2, 4}},
        PatternCase{"LowTrailAfterOddRun", "\xB0\xA1\xB0\x40\x41", {2, 4, 5}},
        PatternCase{"LeadBetweenDigits",
                    "1\x81"
                    "2A",
                    {1, 2, 3, 4}},
        PatternCase{"FourByteAfterOddRun", "\xB0\xA1\x81\x30\x81\x30", {2, 6}},
        PatternCase{"FourByteBetweenDigits",
                    "1\x81\x30\x81\x30"
                    "2",
                    {1, 5, 6}},
        PatternCase{"FourByteThenLowTrailPair", "\x81\x30\x81\x30\x81\x40", {4, 6}},
        PatternCase{"FourBytesApart", "\x81\x30\x81\x30\xB0\xA1\x95\x32\x82\x36", {4, 6, 10, 10}},
        PatternCase{"ThirdByteLooksLikeFourByteLead",
                    "\x81\x30\x81\x30\x81\x30"
                    "A",
                    {4, 5, 6, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

// A UTF-8 byte pattern alone: well-formed or not, and its character ends with n = 1 when every
// ill-formed sequence (a maximal subpart) is one character of one unit.
struct Utf8Case {
    const char* name;
    Bytes bytes;
    bool wellFormed;
    std::vector<std::int64_t> cuts; // a two-unit character giving two
};

class Utf8Patterns : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Patterns, AreGroupedAsIcuGroupsThemWhereverTheBuffersBreak)
{
    const Utf8Case& c = GetParam();
    // The table is the standard's, as ICU reads it.
    EXPECT_EQ(reference::plan(c.bytes, 1, reference::Encoding::utf8).cuts, c.cuts);
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
        for (const bool judged : {true, false}) {
            CutScanner scanner(SourceEncoding::utf8, 1, 100, widestScanVectors(),
                               judged ? Utf8Judging{} : anyDamage);
            const bool ok = scanner.feed(asBytes(std::string_view(c.bytes).substr(0, split))) &&
                            scanner.feed(asBytes(std::string_view(c.bytes).substr(split))) &&
                            scanner.finish();
            // So short a text with any damage is too damaged to be UTF-8.
            EXPECT_EQ(ok, !judged || c.wellFormed) << "split after byte " << split;
            if (ok) {
                EXPECT_EQ(scanner.cuts(), c.cuts) << "split after byte " << split;
                EXPECT_EQ(scanner.illFormedSequences() == 0, c.wellFormed);
            }
        }
    }
    const Scanned byteByByte = scan(SourceEncoding::utf8, c.bytes, 1, Feeding::byteByByte,
                                    widestScanVectors(), 1, 100, anyDamage);
    EXPECT_EQ(byteByByte.cuts, c.cuts);
    expectBlocksAgreeWithByteRules(SourceEncoding::utf8, c.bytes);
}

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
                      Utf8Case{"FourByteF1", "\xF1\x80\x80\x80", true, {4, 4}},
                      Utf8Case{"LoneContinuation", "\x80", false, {1}},
                      Utf8Case{"ByteFE", "\xFE", false, {1}},
                      Utf8Case{"ByteFF", "\xFF", false, {1}},
                      Utf8Case{"OverlongTwoByte", "\xC0\xAF", false, {1, 2}},
                      Utf8Case{"OverlongTwoByteC1", "\xC1\xBF", false, {1, 2}},
                      Utf8Case{"OverlongThreeByte", "\xE0\x9F\xBF", false, {1, 2, 3}},
                      Utf8Case{"OverlongFourByte", "\xF0\x8F\xBF\xBF", false, {1, 2, 3, 4}},
                      Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", false, {1, 2, 3}},
                      Utf8Case{"BeyondU10FFFF", "\xF4\x90\x80\x80", false, {1, 2, 3, 4}},
                      Utf8Case{"LeadF5", "\xF5\x80\x80\x80", false, {1, 2, 3, 4}},
                      Utf8Case{"SecondByteNoContinuation", "\xE4\x41\x80", false, {1, 2, 3}},
                      Utf8Case{"ThreeByteCutShortByAscii", "\xE4\xB8\x41", false, {2, 3}},
                      Utf8Case{"ThreeByteCutShortByALead", "\xE4\xB8\xE4\xB8\x80", false, {2, 5}},
                      Utf8Case{"FourByteCutShortByAscii", "\xF0\x9F\x98\x41", false, {3, 4}},
                      Utf8Case{"FourByteF1CutShort", "\xF1\x80\x80\x41", false, {3, 4}},
                      Utf8Case{"ContinuationTooMany", "\xC3\xA9\xA9", false, {2, 3}},
                      Utf8Case{"TwoByteCutShortByTheEnd", "A\xC3", false, {1, 2}},
                      Utf8Case{"ThreeByteCutShortByTheEnd", "\xE4\xB8", false, {2}},
                      Utf8Case{"FourByteCutShortByTheEnd", "\xF0\x9F\x98", false, {3}},
                      Utf8Case{"Gb18030Hanzi", "\xD6\xD0\xCE\xC4", false, {1, 2, 3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The character-length functions on their own, where the bytes at hand cannot yet tell.

struct LengthCase {
    Bytes bytes;
    int gb18030;
    int utf8;
};

TEST(CharLength, WaitsForMoreBytesOnlyWhileTheyCouldStillChangeTheAnswer)
{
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
        {"\xE4\xB8\x41", 2, -2},
        {"\xF0\x9F\x98", 2, 0},
        {"\xF0\x9F\x98\xE4", 2, -3},
        {"\xF0\x9F\x41", 2, -2},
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
    for (const SourceEncoding encoding : {SourceEncoding::utf8, SourceEncoding::gb18030}) {
        const Scanned got = scan(encoding, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 2, Feeding::whole,
                                 widestScanVectors(), 1, 3);
        EXPECT_EQ(got.cuts, (std::vector<std::int64_t>{2, 4, 6}));
        EXPECT_EQ(got.units, 26);
    }
}

TEST(CutScanner, PlacesCutsInsideLongAsciiRunsOnTheRightByte)
{
    const Bytes text(100, 'a');
    for (const std::int64_t n : {1, 3, 8, 9, 17}) {
        std::vector<std::int64_t> expected;
        for (std::int64_t at = n; at <= 100; at += n) {
            expected.push_back(at);
        }
        for (const SourceEncoding encoding : {SourceEncoding::utf8, SourceEncoding::gb18030}) {
            forEachScanVectors([&](ScanVectors vectors) {
                EXPECT_EQ(scan(encoding, text, n, Feeding::whole, vectors).cuts, expected)
                    << "n " << n;
            });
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

// "中" repeated: well-formed three-byte characters.
Bytes hanziUtf8(std::size_t count)
{
    Bytes text;
    for (std::size_t i = 0; i < count; ++i) {
        text += "\xE4\xB8\xAD";
    }
    return text;
}

// Whether a damaged source is UTF-8 by the ratio, and where a scan that knows the source's size
// gives up: at the ill-formed sequence after which the bytes left, one multi-byte character per
// two at most, can no longer make up the ratio; or at the end, when the bytes were there.
TEST(CutScanner, JudgesUtf8ByTheRatioAndGivesUpAsSoonAsTheRestCannotMakeItUp)
{
    const auto ratio = std::size_t(utf8DamageRatio);
    struct JudgeCase {
        const char* name;
        Bytes text;
        bool utf8;
        std::int64_t givenUpAt; // bytes settled when the scan ends, size known
    };
    // After ASCII letters that make the kernels' runs end inside a character.
    const Bytes atRatio = Bytes(65, 'a') + hanziUtf8(2 * ratio) + "\xFF" + "\xE4\xB8";
    const Bytes belowRatio = Bytes(65, 'a') + hanziUtf8(2 * ratio - 1) + "\xFF" + "\xE4\xB8";
    const JudgeCase cases[] = {
        {"ExactlyTheRatio", atRatio, true, std::int64_t(atRatio.size())},
        {"OneCharacterShortOfIt", belowRatio, false, std::int64_t(belowRatio.size())},
        // Bytes after the damage that could still hold ratio two-byte characters, but for one
        // byte: given up at once; with that byte, only at the end.
        {"RestOneByteShort", "\xFF" + Bytes(2 * ratio - 1, 'a'), false, 1},
        {"RestJustEnough", "\xFF" + Bytes(2 * ratio, 'a'), false, std::int64_t(2 * ratio + 1)},
        {"NoMultiByteCharacterAtAll", Bytes(5000, 'a') + "\x80", false, 5001},
        {"NoDamageNoMultiByte", Bytes(100, 'a'), true, 100},
    };
    // Parts long enough that the kernels count, and so short that the byte rules do.
    for (const JudgeCase& c : cases) {
        for (const std::int64_t n : {7, 100'000}) {
            forEachScanVectors([&](ScanVectors vectors) {
                SCOPED_TRACE(::testing::Message() << c.name << ", n " << n);
                EXPECT_EQ(scan(SourceEncoding::utf8, c.text, n, Feeding::whole, vectors).wellFormed,
                          c.utf8);
                EXPECT_EQ(scan(SourceEncoding::utf8, c.text, n, Feeding::randomPieces, vectors)
                              .wellFormed,
                          c.utf8);
                CutScanner sized(SourceEncoding::utf8, n, 100, vectors,
                                 Utf8Judging{utf8DamageRatio, std::int64_t(c.text.size())});
                const bool fed = sized.feed(asBytes(c.text));
                EXPECT_EQ(fed && sized.finish(), c.utf8);
                EXPECT_EQ(sized.bytesSettled(), c.givenUpAt);
            });
        }
    }
}

// A stray byte in a long UTF-8 text is one character: the cuts before it are those of the text
// without it, and every cut after it comes a character sooner, the byte taking its place.
TEST(CutScanner, AStrayByteInLongUtf8TextIsOneCharacter)
{
    const Bytes before = hanziUtf8(3000);
    const Bytes after = hanziUtf8(3000);
    const Bytes text = before + "\xFF" + after;
    forEachScanVectors([&](ScanVectors vectors) {
        const Scanned got = scan(SourceEncoding::utf8, text, 1000, Feeding::whole, vectors);
        ASSERT_TRUE(got.wellFormed);
        EXPECT_EQ(got.units, 6001);
        EXPECT_EQ(got.cuts, (std::vector<std::int64_t>{3000, 6000, 9000, 11998, 14998, 17998}));
    });
}

TEST(CutScanner, EmptySourceHasNoUnitsAndNoCuts)
{
    for (const SourceEncoding encoding : {SourceEncoding::utf8, SourceEncoding::gb18030}) {
        const Scanned got = scan(encoding, "", 1, Feeding::whole);
        EXPECT_TRUE(got.wellFormed);
        EXPECT_EQ(got.units, 0);
        EXPECT_TRUE(got.cuts.empty());
    }
}

} // namespace
} // namespace tarvimo
