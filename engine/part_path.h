#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvimo {

// outputFolder + "/" + baseName + partNumber + ".txt", nothing added, removed or checked.
std::u16string partPath(std::u16string_view outputFolder, std::u16string_view baseName,
                        std::int16_t partNumber);

} // namespace tarvimo
