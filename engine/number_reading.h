#pragma once

#include <cstdint>
#include <optional>

namespace tarvimo {

// Rounds to the nearest integer, a value exactly halfway going to the even one; empty when the
// value is not finite or the result lies outside the signed 32-bit range.
std::optional<std::int32_t> roundHalfEvenToInt32(double value);

} // namespace tarvimo
