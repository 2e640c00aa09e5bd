#pragma once

// Whether the output folder can hold the names of a job's parts, learnt before any is written:
// a base name too long for the volume would otherwise write the parts with short numbers and
// fail at the first longer one.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvimo {

// The lowest part number from 1 to maxParts whose part file the output folder cannot hold,
// its name being too long for the volume or its path too long for the system; nothing when
// every name fits, or when the folder cannot be reached (opening the part then says why).
std::optional<std::int32_t> partNameTooLong(std::u16string_view outputFolder,
                                            std::u16string_view baseName, std::int32_t maxParts);

} // namespace tarvimo
