#include "number_reading.h"

#include "engine.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvimo {
namespace {

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\u3000';
}

// Chinese input methods type digits, signs and the full stop in their full-width forms, so each
// reads as its ASCII twin. Any other character gives '\0': it cannot be part of a number.
char numberCharacter(char16_t c)
{
    if (c >= u'0' && c <= u'9') {
        return static_cast<char>(c);
    }
    if (c >= u'０' && c <= u'９') {
        return static_cast<char>('0' + (c - u'０'));
    }
    switch (c) {
    case u'+':
    case u'＋':
        return '+';
    case u'-':
    case u'－':
        return '-';
    case u'.':
    case u'．':
        return '.';
    default:
        return '\0';
    }
}

// The number at the start of a text: blanks, an optional sign, then digits with at most one '.'.
struct LeadingNumber {
    bool found = false;  // at least one digit was read
    std::size_t end = 0; // index just past the number (or past the blanks and sign read)
    std::string ascii;   // the number in ASCII, as std::from_chars takes it (no '+')
    bool negative = false;
    bool wholePartNonZero = false;
};

LeadingNumber readLeadingNumber(std::u16string_view text)
{
    LeadingNumber number;
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    if (i < text.size()) {
        const char sign = numberCharacter(text[i]);
        if (sign == '+' || sign == '-') {
            number.negative = sign == '-';
            if (number.negative) {
                number.ascii += '-';
            }
            ++i;
        }
    }
    bool pointSeen = false;
    for (; i < text.size(); ++i) {
        const char c = numberCharacter(text[i]);
        if (c >= '0' && c <= '9') {
            number.found = true;
            if (!pointSeen && c != '0') {
                number.wholePartNonZero = true;
            }
        } else if (c == '.' && !pointSeen) {
            pointSeen = true;
        } else {
            break;
        }
        number.ascii += c;
    }
    number.end = i;
    return number;
}

} // namespace

bool isNumericText(std::u16string_view text)
{
    const LeadingNumber number = readLeadingNumber(text);
    if (!number.found) {
        return false;
    }
    for (std::size_t i = number.end; i < text.size(); ++i) {
        if (!isBlank(text[i])) {
            return false;
        }
    }
    return true;
}

double leadingNumberValue(std::u16string_view text)
{
    const LeadingNumber number = readLeadingNumber(text);
    if (!number.found) {
        return 0.0;
    }
    // from_chars rounds correctly however many digits there are, where a hand-written
    // accumulation would drift after about seventeen.
    double value = 0.0;
    const char* first = number.ascii.data();
    const auto result = std::from_chars(first, first + number.ascii.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value untouched here: a number with a non-zero whole part is too
        // large for a double, any other one too small.
        value = number.wholePartNonZero ? std::numeric_limits<double>::infinity() : 0.0;
        value = number.negative ? -value : value;
    }
    return value;
}

std::optional<std::int32_t> roundHalfEvenToInt32(double value)
{
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    // Rounding the magnitude keeps value - floor(value) exact; halves to even are symmetric.
    const double magnitude = std::fabs(value);
    const double below = std::floor(magnitude);
    const double fraction = magnitude - below;
    const bool belowIsOdd = std::fmod(below, 2.0) != 0.0;
    double rounded = (fraction > 0.5 || (fraction == 0.5 && belowIsOdd)) ? below + 1.0 : below;
    rounded = std::signbit(value) ? -rounded : rounded;
    if (rounded < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(rounded);
}

} // namespace tarvimo
