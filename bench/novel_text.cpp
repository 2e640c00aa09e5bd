// Novel-like text for the benchmarks. Paragraphs of 40–80 characters open with two
// ideographic spaces and close with CR LF; they are made of the 3,755 level-one hanzi of GB 2312
// (the commonly used set) drawn with a skewed frequency, Chinese punctuation, dialogue in curly
// quotes, now and then digits or a Latin word, and a few characters that take four bytes in
// GB 18030 (CJK Extension A, inside the BMP) or a surrogate pair (CJK Extension B). The other
// kinds change that: a fifth of the hanzi drawn from GBK outside GB 2312 (whose second bytes are
// often 0x40–0x7E); the same with digits or a Latin word after every few characters as well; the
// plain prose in UTF-8 or UTF-16LE. The ASCII form has lines of Latin words and digits only, so
// that every byte is one character. Each line is built as UTF-16 and encoded with ICU; the last
// line that would not fit is replaced by ASCII filler so the size comes out exact. Only
// std::mt19937_64, which the C++ standard defines exactly, draws the choices: no library
// distribution, whose results differ between libraries.

#include "novel_text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unicode/ucnv.h>
#include <unicode/utypes.h>
#include <utility>
#include <vector>

namespace tarvimo::bench {
namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter openConverter(const char* name)
{
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("cannot open converter ") + name + ": " +
                                 u_errorName(status));
    }
    return converter;
}

// Encodes a whole text; the text never ends inside a surrogate pair, so each call stands alone.
void encode(UConverter* converter, std::u16string_view text, std::string& bytes)
{
    bytes.resize(static_cast<std::size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(
        static_cast<std::int64_t>(text.size()), ucnv_getMaxCharSize(converter))));
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t written =
        ucnv_fromUChars(converter, bytes.data(), static_cast<std::int32_t>(bytes.size()),
                        text.data(), static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("encoding failed: ") + u_errorName(status));
    }
    bytes.resize(static_cast<std::size_t>(written));
}

// Double-byte codes decoded through ICU's GB 18030 table, one character each.
std::u16string decodePairs(UConverter* gb18030, const std::string& bytes)
{
    std::u16string text(bytes.size(), u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length =
        ucnv_toUChars(gb18030, text.data(), static_cast<std::int32_t>(text.size()), bytes.data(),
                      static_cast<std::int32_t>(bytes.size()), &status);
    if (U_FAILURE(status) || length != static_cast<std::int32_t>(bytes.size() / 2)) {
        throw std::runtime_error("cannot decode a table of double-byte codes");
    }
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The level-one hanzi of GB 2312 (rows 0xB0–0xD7).
std::vector<char16_t> commonHanzi(UConverter* gb18030)
{
    std::string bytes;
    for (int row = 0xB0; row <= 0xD7; ++row) {
        const int lastCell = row == 0xD7 ? 0xF9 : 0xFE;
        for (int cell = 0xA1; cell <= lastCell; ++cell) {
            bytes.push_back(static_cast<char>(row));
            bytes.push_back(static_cast<char>(cell));
        }
    }
    const std::u16string text = decodePairs(gb18030, bytes);
    return {text.begin(), text.end()};
}

// The hanzi GBK adds to GB 2312: leads 0x81–0xA0 with any second byte, and leads 0xAA–0xFE with
// second bytes 0x40–0xA0; a third of them have a second byte in 0x40–0x7E.
std::vector<char16_t> gbkOnlyHanzi(UConverter* gb18030)
{
    std::string bytes;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        if (lead > 0xA0 && lead < 0xAA) {
            continue;
        }
        const int lastTrail = lead <= 0xA0 ? 0xFE : 0xA0;
        for (int trail = 0x40; trail <= lastTrail; ++trail) {
            if (trail != 0x7F) {
                bytes.push_back(static_cast<char>(lead));
                bytes.push_back(static_cast<char>(trail));
            }
        }
    }
    std::vector<char16_t> hanzi;
    for (const char16_t c : decodePairs(gb18030, bytes)) {
        if (c >= 0x4E00 && c <= 0x9FFF) {
            hanzi.push_back(c);
        }
    }
    return hanzi;
}

// How the prose departs from the plain novel.
struct Flavour {
    std::vector<char16_t> rareHanzi; // one hanzi in five drawn from these, when there are any
    bool latinEveryFew = false;      // digits or a Latin word after every 2–5 characters
};

class NovelWriter {
public:
    NovelWriter(std::uint64_t seed, std::vector<char16_t> hanzi, Flavour flavour)
        : random_(seed), hanzi_(std::move(hanzi)), flavour_(std::move(flavour))
    {
        // Shuffle the pinyin-ordered table so the frequent characters are spread over it.
        for (std::size_t i = hanzi_.size() - 1; i > 0; --i) {
            std::swap(hanzi_[i], hanzi_[below(i + 1)]);
        }
    }

    // One paragraph of Chinese prose, CR LF included.
    void chineseLine(std::u16string& line)
    {
        line.assign(u"\u3000\u3000");
        // Paragraph length, its two leading spaces included, before its last marks and CR LF.
        const std::size_t target = 40 + below(38);
        bool inQuote = false;
        while (line.size() + 2 < target) {
            clause(line, target - line.size() - 1);
            if (inQuote && below(3) == 0) {
                line.push_back(sentenceEnd());
                line.push_back(u'\u201D'); // ”
                inQuote = false;
            } else if (!inQuote && below(10) == 0) {
                line.append(u"\uFF1A\u201C"); // ：“
                inQuote = true;
            } else {
                line.push_back(clauseEnd());
            }
        }
        if (line.ends_with(u"\uFF1A\u201C")) {
            line.resize(line.size() - 2);
            line.push_back(u'\uFF0C');
            inQuote = false;
        }
        if (line.back() != u'\u201D') {
            line.back() = sentenceEnd();
        }
        if (inQuote) {
            line.push_back(u'\u201D');
        }
        line.append(u"\r\n");
    }

    // One line of Latin words and digits, CR LF included.
    void asciiLine(std::u16string& line)
    {
        line.clear();
        const std::size_t target = 40 + below(41);
        while (line.size() < target) {
            if (!line.empty()) {
                line.push_back(u' ');
            }
            latinBit(line);
        }
        line.push_back(u'.');
        line.append(u"\r\n");
    }

private:
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(random_() % bound); }

    // Up to most characters (a surrogate pair or a Latin word may run a little over).
    void clause(std::u16string& line, std::size_t most)
    {
        const std::size_t length = std::min<std::size_t>(3 + below(10), most);
        for (std::size_t i = 0; i < length; ++i) {
            const std::size_t roll = below(4000);
            if (roll == 0) {
                // CJK Extension B: a surrogate pair, four bytes in both encodings.
                const char32_t c = 0x20000 + static_cast<char32_t>(below(0xA6D0));
                line.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
                line.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            } else if (roll == 1) {
                // CJK Extension A: inside the BMP, mostly four bytes in GB 18030.
                line.push_back(static_cast<char16_t>(0x3400 + below(0x19B6)));
            } else if (roll < 60) {
                latinBit(line);
            } else if (!flavour_.rareHanzi.empty() && below(5) == 0) {
                line.push_back(flavour_.rareHanzi[below(flavour_.rareHanzi.size())]);
            } else {
                // A skewed draw: low indexes (after the shuffle, any hanzi) come up far more often.
                const double u = static_cast<double>(random_() >> 11) * 0x1.0p-53;
                line.push_back(
                    hanzi_[static_cast<std::size_t>(u * u * static_cast<double>(hanzi_.size()))]);
            }
            if (flavour_.latinEveryFew && --untilLatin_ == 0) {
                latinBit(line);
                untilLatin_ = 2 + below(4);
            }
        }
    }

    void latinBit(std::u16string& line)
    {
        static constexpr std::array<std::u16string_view, 12> words = {
            u"OK",   u"CEO", u"Wi-Fi", u"iPhone", u"DNA",     u"Tom",
            u"Lily", u"GPS", u"the",   u"and",    u"Beijing", u"No."};
        if (below(2) == 0) {
            line.append(words[below(words.size())]);
        } else {
            const std::size_t digits = 1 + below(4);
            for (std::size_t i = 0; i < digits; ++i) {
                line.push_back(static_cast<char16_t>(u'0' + below(10)));
            }
        }
    }

    char16_t clauseEnd()
    {
        static constexpr std::u16string_view marks =
            u"\uFF0C\uFF0C\uFF0C\u3001\uFF1B"; // ，，，、；
        return below(5) == 0 ? sentenceEnd() : marks[below(marks.size())];
    }

    char16_t sentenceEnd()
    {
        static constexpr std::u16string_view marks =
            u"\u3002\u3002\u3002\uFF01\uFF1F\u2026"; // 。。。！？…
        return marks[below(marks.size())];
    }

    std::mt19937_64 random_;
    std::vector<char16_t> hanzi_;
    Flavour flavour_;
    std::size_t untilLatin_ = 3;
};

} // namespace

std::string_view textKindName(TextKind kind)
{
    switch (kind) {
    case TextKind::gb2312Novel:
        return "gb2312_novel";
    case TextKind::gbkNovel:
        return "gbk_novel";
    case TextKind::latinBetweenHanzi:
        return "latin_between_hanzi";
    case TextKind::utf8Novel:
        return "utf8_novel";
    case TextKind::utf16leNovel:
        return "utf16le_novel";
    case TextKind::ascii:
        return "ascii";
    }
    return "?";
}

std::int64_t generateText(TextKind kind, std::int64_t size, std::uint64_t seed,
                          const std::function<void(std::string_view)>& sink)
{
    const bool utf16 = kind == TextKind::utf16leNovel;
    if (utf16 && size % 2 != 0) {
        throw std::invalid_argument("UTF-16 text is made of whole two-byte units");
    }
    Converter gb18030 = openConverter("gb18030");
    Converter output = openConverter(kind == TextKind::utf8Novel ? "UTF-8"
                                     : utf16                     ? "UTF-16LE"
                                                                 : "gb18030");
    Flavour flavour;
    if (kind == TextKind::gbkNovel || kind == TextKind::latinBetweenHanzi) {
        flavour.rareHanzi = gbkOnlyHanzi(gb18030.get());
    }
    flavour.latinEveryFew = kind == TextKind::latinBetweenHanzi;
    NovelWriter writer(seed, commonHanzi(gb18030.get()), std::move(flavour));

    constexpr std::size_t pieceSize = 1 << 20;
    std::string pending;
    pending.reserve(pieceSize + 1024);
    std::u16string line;
    std::string lineBytes;
    std::int64_t written = 0;
    std::int64_t units = 0;
    if (utf16 && size > 0) {
        pending.append("\xFF\xFE"); // the byte-order mark, one unit of text
        written = 2;
        units = 1;
    }
    // ASCII filler in the output's own form: one byte a character, or two.
    const std::int64_t fillerWidth = utf16 ? 2 : 1;
    while (written < size) {
        if (kind == TextKind::ascii) {
            writer.asciiLine(line);
        } else {
            writer.chineseLine(line);
        }
        encode(output.get(), line, lineBytes);
        const std::int64_t room = size - written;
        if (static_cast<std::int64_t>(lineBytes.size()) <= room) {
            units += static_cast<std::int64_t>(line.size());
        } else {
            const std::int64_t fill = room / fillerWidth;
            line.assign(static_cast<std::size_t>(fill), u'.');
            if (fill >= 2) {
                line.replace(line.size() - 2, 2, u"\r\n");
            }
            encode(output.get(), line, lineBytes);
            units += fill;
        }
        pending.append(lineBytes);
        written += static_cast<std::int64_t>(lineBytes.size());
        if (pending.size() >= pieceSize || written == size) {
            sink(pending);
            pending.clear();
        }
    }
    return units;
}

} // namespace tarvimo::bench
