// The real job on arbitrary sources: the input becomes a source file, splitIntoParts cuts it into
// a temporary folder, and every part file and the count of parts written must be what the shared
// reference cutter gives.
//
// Input: a 3-byte header, then the body.
//   byte 0   bits 0–2, the source's shape:
//              0, 1  the body's bytes as they stand
//              2, 3  FF FE or FE FF and then the body's bytes: UTF-16 of any content
//              4, 5  each body byte picks a character, written in UTF-8 or in GB18030; in
//                    UTF-8 a byte from 0xF0 on picks an ill-formed sequence instead, and the
//                    source then opens with a ballast of ratio × (those picks, two at most)
//                    hanzi, one fewer with bit 3 of byte 2 (inputs without the padding only),
//                    so that damaged UTF-8 comes near the ratio, on one side or the other
//                    (a pick may be several ill-formed sequences, and the body's own
//                    characters count too); its parts are then 8 × |byte 1| + 25 units, so
//                    that the ballast makes few of them
//              6, 7  each body byte picks a UTF-16 unit or pair (lone surrogates too), after the
//                    byte-order mark of UTF-16LE or UTF-16BE
//            bits 3–7 all set, and bits 3–7 of byte 2: one-unit characters first, up to a few
//                   bytes before the end of the job's reading buffer, with the cut near it (one
//                   input in 1024, as such a source is 128 KiB to write, cut and read back;
//                   the job's tests cover the buffer's end case by case)
//   byte 1   the part size: as a signed byte (0 and negative too), or near the padding's units
//   byte 2   bits 0–2: how many bytes before the buffer's end the padding stops (0–7);
//            bit 3: a ballast one hanzi short of the ratio

#include "engine.h"
#include "engine_limits.h"
#include "fuzz_check.h"
#include "reference_cutter.h"
#include "text_conv.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarvimo::reference::Encoding;

constexpr std::size_t headerSize = 3;

// Characters of every length in UTF-8 and GB18030: ASCII and line ends, hanzi, punctuation,
// Latin and Cyrillic letters, Thai (four GB18030 bytes), the byte-order mark, and pairs.
constexpr char32_t characterTable[] = {
    U'a',          U'Z',          U'0',      U' ',      U'\r',         U'\n',         U'\t',
    U'~',          U'中',         U'文',     U'字',     U'天',         U'地',         U'玄',
    U'黄',         U'\u4E00',     U'\u9FA5', U'，',     U'。',         U'“',          U'”',
    U'！',         U'\u3000',     U'\uFF01', U'é',      U'ß',          U'\u0416',     U'\u0E01',
    U'\u0E5B',     U'\uAC00',     U'\uFEFF', U'\u0800', U'\U00020B9F', U'\U0001F600', U'\U00010000',
    U'\U0010FFFD', U'\U0002A6D6', U'\uE000', U'\uFFFD', U'\u00A0'};
constexpr std::size_t tableSize = std::size(characterTable);

// Ill-formed UTF-8 a body byte may pick: stray bytes, overlong forms, a surrogate, a code point
// past U+10FFFF, sequences cut short by whatever follows.
constexpr std::string_view damageTable[] = {
    "\x80",     "\xFE",        "\xFF", "\xC0\xAF", "\xE0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
    "\xE4\xB8", "\xF0\x9F\x98"};

// UTF-16 units a body byte may pick, surrogates alone among them; a pick of 255 is a whole pair.
constexpr char16_t unitTable[] = {u'a',      u'\r',  u'\n',  u'中',  u'，',  u'\uFEFF', u'\uFFFE',
                                  u'\u0E01', 0xD83D, 0xDE00, 0xD800, 0xDFFF, u'\u00E9', 0x0A0D};

std::string utf16Bytes(const std::u16string& units, bool bigEndian)
{
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        const char high = char(unit >> 8);
        const char low = char(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// Every character of the table in UTF-8 and in GB18030.
struct Encoded {
    std::vector<std::string> utf8, gb18030;
};

const Encoded& encodedTable()
{
    static const Encoded table = [] {
        Encoded e;
        for (const char32_t c : characterTable) {
            std::u16string text;
            if (c >= 0x10000) {
                text += char16_t(0xD800 + ((c - 0x10000) >> 10));
                text += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                text += char16_t(c);
            }
            e.utf8.push_back(tarvimo::reference::encode(text, Encoding::utf8));
            e.gb18030.push_back(tarvimo::reference::encode(text, Encoding::gb18030));
        }
        return e;
    }();
    return table;
}

// The source bytes of an input's shape and body, how many padding units open it, and whether a
// ballast does.
std::string shapeSource(unsigned shape, bool pad, std::size_t shift, bool shortBallast,
                        std::string_view body, std::int64_t& paddingUnits, bool& ballasted)
{
    const bool utf16 = shape == 2 || shape == 3 || shape == 6 || shape == 7;
    const bool bigEndian = shape == 3 || shape == 7;
    std::string source;
    if (utf16) {
        source = bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
    }
    paddingUnits = utf16 ? 1 : 0;
    if (pad) {
        const std::size_t end = tarvimo::readBufferSize - shift;
        const std::size_t unit = utf16 ? 2 : 1;
        const std::size_t count = (end - source.size()) / unit;
        source +=
            utf16 ? utf16Bytes(std::u16string(count, u'a'), bigEndian) : std::string(count, 'a');
        paddingUnits += std::int64_t(count);
    }
    switch (shape) {
    case 4:
    case 5: {
        std::size_t damaged = 0;
        for (const char b : body) {
            const auto byte = static_cast<unsigned char>(b);
            if (shape == 4 && byte >= 0xF0) {
                source += damageTable[(byte - 0xF0) % std::size(damageTable)];
                ++damaged;
                continue;
            }
            const std::size_t pick = byte % tableSize;
            source += shape == 4 ? encodedTable().utf8[pick] : encodedTable().gb18030[pick];
        }
        ballasted = damaged > 0 && !pad;
        if (ballasted) {
            const std::size_t hanzi =
                std::size_t(tarvimo::utf8DamageRatio) * std::min<std::size_t>(damaged, 2) -
                (shortBallast ? 1 : 0);
            std::string ballast;
            for (std::size_t i = 0; i < hanzi; ++i) {
                ballast += "\xE4\xB8\xAD";
            }
            source = ballast + source;
        }
        break;
    }
    case 6:
    case 7: {
        std::u16string units;
        for (const char b : body) {
            const auto pick = static_cast<unsigned char>(b);
            if (pick == 255) {
                units += u"\U0001F600";
            } else {
                units += unitTable[pick % std::size(unitTable)];
            }
        }
        source += utf16Bytes(units, bigEndian);
        break;
    }
    default:
        source += body;
    }
    return source;
}

std::string readWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

// A folder of this process's own under the temporary folder, emptied before each run.
const fs::path& workFolder()
{
    static const fs::path folder = [] {
        fs::path path =
            fs::temp_directory_path() / ("tarvimo-split-job-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(path);
        std::atexit([] { fs::remove_all(workFolder()); });
        return path;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < headerSize) {
        return 0;
    }
    const unsigned shape = data[0] & 7;
    const bool pad = (data[0] & 0xF8) == 0xF8 && (data[2] & 0xF8) == 0xF8;
    const std::size_t shift = data[2] & 7;
    const std::string_view body(reinterpret_cast<const char*>(data + headerSize),
                                size - headerSize);
    std::int64_t paddingUnits = 0;
    bool ballasted = false;
    const std::string source =
        shapeSource(shape, pad, shift, (data[2] & 8) != 0, body, paddingUnits, ballasted);
    const auto sizeByte = static_cast<std::int8_t>(data[1]);
    const std::int32_t n = pad         ? std::int32_t(paddingUnits + (sizeByte & 7) - 3)
                           : ballasted ? 8 * std::abs(std::int32_t(sizeByte)) + 25
                                       : sizeByte;

    const fs::path& folder = workFolder();
    for (const auto& entry : fs::directory_iterator(folder)) {
        fs::remove(entry.path());
    }
    const fs::path sourcePath = folder / "source.txt";
    {
        std::ofstream out(sourcePath, std::ios::binary | std::ios::trunc);
        out.write(source.data(), std::streamsize(source.size()));
        TARVIMO_FUZZ_CHECK(out.flush().good());
    }

    const tarvimo::SplitOutcome outcome = tarvimo::splitIntoParts(
        {tarvimo::fromUtf8(sourcePath.string()), tarvimo::fromUtf8(folder.string()), u"1", u"p"},
        n);

    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
        ++files;
    }
    if (n == 0) {
        // Nothing to divide by: refused, nothing written.
        TARVIMO_FUZZ_CHECK(!outcome.completed && outcome.partsWritten == 0 && files == 1);
        return 0;
    }
    const std::vector<std::string> expected = tarvimo::reference::partFiles(source, n);
    TARVIMO_FUZZ_CHECK(outcome.completed);
    TARVIMO_FUZZ_CHECK(outcome.failureDetail.empty());
    TARVIMO_FUZZ_CHECK(outcome.partsWritten == std::int32_t(expected.size()));
    TARVIMO_FUZZ_CHECK(files == expected.size() + 1);
    for (std::size_t k = 1; k <= expected.size(); ++k) {
        TARVIMO_FUZZ_CHECK(readWhole(folder / ("p" + std::to_string(k) + ".txt")) ==
                           expected[k - 1]);
    }
    TARVIMO_FUZZ_CHECK(readWhole(sourcePath) == source);
    return 0;
}
