#include "byte_rules.h"

#include <array>
#include <cstddef>

namespace tarvimo {

namespace {

// Byte classes of GB18030 by position in a sequence.
enum : unsigned char {
    leadByte = 1,  // 0x81–0xFE: first byte of a 2- or 4-byte sequence, third of a 4-byte one
    trailByte = 2, // 0x40–0x7E, 0x80–0xFE: second byte of a 2-byte sequence
    digitByte = 4, // 0x30–0x39: second and fourth byte of a 4-byte sequence
};

constexpr std::array<unsigned char, 256> gbClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned char c = 0;
        if (b >= 0x81 && b <= 0xFE) {
            c |= leadByte;
        }
        if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE)) {
            c |= trailByte;
        }
        if (b >= 0x30 && b <= 0x39) {
            c |= digitByte;
        }
        classes[b] = c;
    }
    return classes;
}();

} // namespace

int gb18030CharLength(const unsigned char* p, std::size_t available)
{
    if (!(gbClasses[p[0]] & leadByte)) {
        return 1;
    }
    if (available < 2) {
        return 0;
    }
    const unsigned char second = gbClasses[p[1]];
    if (second & trailByte) {
        return 2;
    }
    if (!(second & digitByte)) {
        return 1;
    }
    if (available < 3) {
        return 0;
    }
    if (!(gbClasses[p[2]] & leadByte)) {
        return 1;
    }
    if (available < 4) {
        return 0;
    }
    return (gbClasses[p[3]] & digitByte) ? 4 : 1;
}

int gb18030CharUnits(unsigned char lead, int length)
{
    // Four-byte codes from 0x90308130 on stand for characters beyond the BMP.
    return length == 4 && lead > 0x84 ? 2 : 1;
}

int utf8CharLength(const unsigned char* p, std::size_t available)
{
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        return 1;
    }
    // Ranges of the second byte that rule out overlong forms, surrogates and code points
    // beyond U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0xC2 || lead >= 0xF5) {
        return -1;
    }
    int length;
    if (lead < 0xE0) {
        length = 2;
    } else if (lead < 0xF0) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    }
    if (available < 2) {
        return 0;
    }
    if (p[1] < low || p[1] > high) {
        return -1;
    }
    for (int i = 2; i < length; ++i) {
        if (available <= static_cast<std::size_t>(i)) {
            return 0;
        }
        if ((p[i] & 0xC0) != 0x80) {
            return -i;
        }
    }
    return length;
}

int utf16CharLength(const unsigned char* p, std::size_t available, bool bigEndian)
{
    if (available < 2) {
        return 0;
    }
    const auto unit = [&](std::size_t at) {
        return bigEndian ? unsigned(p[at] << 8 | p[at + 1]) : unsigned(p[at + 1] << 8 | p[at]);
    };
    if ((unit(0) & 0xFC00) != 0xD800) {
        return 2;
    }
    if (available < 4) {
        return 0;
    }
    return (unit(2) & 0xFC00) == 0xDC00 ? 4 : 2;
}

} // namespace tarvimo
