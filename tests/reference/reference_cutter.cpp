#include "reference_cutter.h"

#include "engine_limits.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unicode/ucnv.h>
#include <vector>

namespace tarvimo::reference {
namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A converter that stops at the first byte or character it cannot take, so that nothing is
// papered over with substitutes.
Converter openStrict(const char* name)
{
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU has no converter ") + name);
    }
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(u_errorName(status));
    }
    return converter;
}

const char* icuName(Encoding encoding)
{
    switch (encoding) {
    case Encoding::utf8:
        return "UTF-8";
    case Encoding::gb18030:
        return "gb18030";
    case Encoding::utf16le:
        return "UTF-16LE";
    case Encoding::utf16be:
        return "UTF-16BE";
    }
    throw std::logic_error("unknown encoding");
}

bool isUtf16(Encoding encoding)
{
    return encoding == Encoding::utf16le || encoding == Encoding::utf16be;
}

struct Grouped {
    int bytes;
    int units;
};

bool between(unsigned char b, unsigned char low, unsigned char high)
{
    return b >= low && b <= high;
}

// The byte rules for bytes ICU refuses, one character at p.
// GB18030: a byte 0x81–0xFE followed by 0x40–0x7E or 0x80–0xFE makes a two-byte character;
// followed by 0x30–0x39, 0x81–0xFE, 0x30–0x39 a four-byte one, which counts one unit when its
// first byte is 0x81–0x84 (the range of the BMP) and two otherwise (the range from the
// supplementary planes on); any other byte is a character of one byte and one unit.
// UTF-16: two bytes that ICU refuses are a lone surrogate, one unit; a last odd byte is one unit.
// UTF-8 never comes here: ICU refuses a maximal subpart at a time, one character of one unit.
Grouped byteRule(Encoding encoding, const unsigned char* p, std::size_t available)
{
    if (isUtf16(encoding)) {
        return {available >= 2 ? 2 : 1, 1};
    }
    if (encoding != Encoding::gb18030) {
        throw std::logic_error("UTF-8 is grouped by ICU alone");
    }
    const auto lead = [](unsigned char b) { return between(b, 0x81, 0xFE); };
    const auto digit = [](unsigned char b) { return between(b, 0x30, 0x39); };
    if (!lead(p[0]) || available < 2) {
        return {1, 1};
    }
    if (between(p[1], 0x40, 0x7E) || between(p[1], 0x80, 0xFE)) {
        return {2, 1};
    }
    if (available >= 4 && digit(p[1]) && lead(p[2]) && digit(p[3])) {
        return {4, p[0] <= 0x84 ? 1 : 2};
    }
    return {1, 1};
}

// Calls visit(offset, units, illFormed) for each character of the source in order. ICU decodes
// a stretch at a time; the units it gives for one byte sequence (a surrogate pair) are one
// character. In UTF-8 the bytes ICU refuses at once are one maximal subpart (the Unicode
// standard's practice for U+FFFD, which ICU follows): an ill-formed character of one unit.
template <class Visit> void walk(std::string_view source, Encoding encoding, Visit visit)
{
    // Fuzzers call this for every input: the converters and buffers are made once a thread.
    thread_local Converter converters[4];
    Converter& converter = converters[static_cast<int>(encoding)];
    if (!converter) {
        converter = openStrict(icuName(encoding));
    }
    UConverter* const cnv = converter.get();
    ucnv_resetToUnicode(cnv);
    const auto* const bytes = reinterpret_cast<const unsigned char*>(source.data());
    const auto size = static_cast<std::int64_t>(source.size());
    constexpr std::int64_t stretch = 1 << 16;
    // No byte gives more than one unit.
    thread_local std::vector<UChar> units(std::size_t(stretch) + 8);
    thread_local std::vector<std::int32_t> offsets(units.size());

    std::int64_t charOffset = -1; // the character being gathered, until one at another offset
    int charUnits = 0;
    const auto settle = [&] {
        if (charOffset >= 0) {
            visit(charOffset, charUnits, false);
        }
        charOffset = -1;
        charUnits = 0;
    };

    std::int64_t at = 0;
    while (at < size) {
        // Each call starts on a character's first byte with nothing held back, so that every
        // offset ICU gives counts from the call's first byte.
        const std::int64_t begin = at;
        const std::int64_t limit = std::min(size, at + stretch);
        UErrorCode status = U_ZERO_ERROR;
        const char* from = source.data() + begin;
        UChar* target = units.data();
        ucnv_toUnicode(cnv, &target, units.data() + units.size(), &from, source.data() + limit,
                       offsets.data(), limit == size, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            throw std::logic_error("reference decoding overflowed its buffer");
        }
        for (std::ptrdiff_t i = 0; i < target - units.data(); ++i) {
            const std::int64_t offset = begin + offsets[std::size_t(i)];
            if (offset != charOffset) {
                settle();
                charOffset = offset;
            }
            ++charUnits;
        }
        at = from - source.data();
        if (U_SUCCESS(status)) {
            // The beginning of a character at the stretch's end is read again with the next.
            UErrorCode ignored = U_ZERO_ERROR;
            const std::int32_t held = ucnv_toUCountPending(cnv, &ignored);
            if (held > 0) {
                at -= held;
                ucnv_resetToUnicode(cnv);
            }
        }
        if (U_FAILURE(status)) {
            settle();
            char refused[32];
            std::int8_t refusedLength = sizeof refused;
            UErrorCode ignored = U_ZERO_ERROR;
            ucnv_getInvalidChars(cnv, refused, &refusedLength, &ignored);
            const std::int64_t start = at - refusedLength;
            if (encoding == Encoding::utf8) {
                visit(start, 1, true);
            } else {
                const Grouped character =
                    byteRule(encoding, bytes + start, static_cast<std::size_t>(size - start));
                visit(start, character.units, false);
                at = start + character.bytes;
            }
            ucnv_resetToUnicode(cnv);
        }
    }
    settle();
}

std::optional<std::u16string> decodeWith(UConverter* converter, std::string_view bytes)
{
    std::u16string out(bytes.size() + 8, u'\0');
    UChar* target = out.data();
    const char* from = bytes.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, out.data() + out.size(), &from, bytes.data() + bytes.size(),
                   nullptr, true, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(target - out.data()));
    return out;
}

std::string encodeWith(UConverter* converter, std::u16string_view text)
{
    std::string out(text.size() * 4 + 8, '\0');
    char* target = out.data();
    const UChar* from = text.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(converter, &target, out.data() + out.size(), &from, text.data() + text.size(),
                     nullptr, true, &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("cannot encode: ") + u_errorName(status));
    }
    out.resize(static_cast<std::size_t>(target - out.data()));
    return out;
}

} // namespace

Encoding encodingOf(std::string_view source)
{
    if (source.size() >= 2 && source[0] == '\xFF' && source[1] == '\xFE') {
        return Encoding::utf16le;
    }
    if (source.size() >= 2 && source[0] == '\xFE' && source[1] == '\xFF') {
        return Encoding::utf16be;
    }
    // A well-formed character of more than one byte is one that does not begin with ASCII.
    std::int64_t multiByte = 0;
    std::int64_t illFormed = 0;
    walk(source, Encoding::utf8, [&](std::int64_t offset, int, bool ill) {
        if (ill) {
            ++illFormed;
        } else if (static_cast<unsigned char>(source[std::size_t(offset)]) >= 0x80) {
            ++multiByte;
        }
    });
    return multiByte >= utf8DamageRatio * illFormed ? Encoding::utf8 : Encoding::gb18030;
}

std::vector<Character> characters(std::string_view source, Encoding encoding)
{
    std::vector<Character> found;
    walk(source, encoding, [&](std::int64_t offset, int units, bool illFormed) {
        found.push_back({offset, units, illFormed});
    });
    return found;
}

std::int64_t Plan::partBegin(std::int64_t k) const
{
    return k == 1 ? 0 : cuts.at(std::size_t(k) - 2);
}

std::int64_t Plan::partEnd(std::int64_t k) const
{
    return k == partCount ? sourceSize : cuts.at(std::size_t(k) - 1);
}

Plan plan(std::string_view source, std::int64_t n, std::optional<Encoding> encoding,
          std::size_t maxCuts)
{
    Plan p;
    p.encoding = encoding.value_or(encodingOf(source));
    p.sourceSize = static_cast<std::int64_t>(source.size());
    std::int64_t nextCut = n > 0 ? n : std::numeric_limits<std::int64_t>::max();
    // A character's end is known when the next one begins.
    std::int64_t units = 0;
    std::int64_t pendingUnits = 0;
    const auto close = [&](std::int64_t end) {
        units += pendingUnits;
        pendingUnits = 0;
        // Every cut whose unit lies in or at the end of this character falls after it.
        while (nextCut <= units && p.cuts.size() < maxCuts) {
            p.cuts.push_back(end);
            nextCut = nextCut > std::numeric_limits<std::int64_t>::max() - n
                          ? std::numeric_limits<std::int64_t>::max()
                          : nextCut + n;
        }
    };
    walk(source, p.encoding, [&](std::int64_t offset, int charUnits, bool) {
        close(offset);
        pendingUnits = charUnits;
    });
    close(p.sourceSize);
    p.units = units;
    p.partCount = n > 0 ? units / n + (units % n != 0 ? 1 : 0) : 0;
    return p;
}

std::string partBytes(std::string_view source, const Plan& plan, std::int64_t k)
{
    std::string bytes;
    if (k > 1 && isUtf16(plan.encoding)) {
        bytes += source.substr(0, 2);
    }
    const std::int64_t begin = plan.partBegin(k);
    bytes += source.substr(std::size_t(begin), std::size_t(plan.partEnd(k) - begin));
    switch (plan.encoding) {
    case Encoding::utf16le:
        bytes += std::string_view("\r\0\n\0", 4);
        break;
    case Encoding::utf16be:
        bytes += std::string_view("\0\r\0\n", 4);
        break;
    default:
        bytes += "\r\n";
    }
    return bytes;
}

std::vector<std::string> partFiles(std::string_view source, std::int64_t n)
{
    const Plan p = plan(source, n);
    std::vector<std::string> files;
    for (std::int64_t k = 1; k <= p.partCount; ++k) {
        files.push_back(partBytes(source, p, k));
    }
    return files;
}

std::string encode(std::u16string_view text, Encoding encoding)
{
    return encodeAs(text, icuName(encoding));
}

std::optional<std::u16string> decode(std::string_view bytes, Encoding encoding)
{
    return decodeAs(bytes, icuName(encoding));
}

std::optional<std::u16string> decodeAs(std::string_view bytes, const char* converterName)
{
    return decodeWith(openStrict(converterName).get(), bytes);
}

std::string encodeAs(std::u16string_view text, const char* converterName)
{
    return encodeWith(openStrict(converterName).get(), text);
}

} // namespace tarvimo::reference
