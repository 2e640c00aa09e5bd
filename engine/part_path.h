#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvimo {

// outputFolder + "/" + baseName + partNumber + ".txt", nothing added, removed or checked.
std::u16string partPath(std::u16string_view outputFolder, std::u16string_view baseName,
                        std::int32_t partNumber);

// The name of part partNumber in its folder, as the file system takes it: stem (PartsPlace)
// followed by the number and ".txt", which are ASCII.
std::string partName(std::string_view stem, std::int32_t partNumber);

// Where a job's parts lie, as the file system takes their paths: prefix is outputFolder + "/" +
// baseName in UTF-8, which every part path continues with its number and ".txt"; folder is what
// comes before its last "/", stem what follows it (stemUnits long in UTF-16 units).
struct PartsPlace {
    std::string prefix;
    std::string folder;
    std::string stem;
    std::size_t stemUnits = 0;
};

// Nothing for a prefix that holds a NUL: such a path cannot reach the file system, and opening
// a part fails.
std::optional<PartsPlace> partsPlace(std::u16string_view outputFolder,
                                     std::u16string_view baseName);

} // namespace tarvimo
