#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvimo {

// True when the whole text, blanks around it aside, is one decimal number.
bool isNumericText(std::u16string_view text);

// The value of the decimal number the text begins with (after blanks), 0 when there is none.
double leadingNumberValue(std::u16string_view text);

// Rounds to the nearest integer, a value exactly halfway going to the even one; empty when the
// value is not finite or the result lies outside the signed 32-bit range.
std::optional<std::int32_t> roundHalfEvenToInt32(double value);

} // namespace tarvimo
