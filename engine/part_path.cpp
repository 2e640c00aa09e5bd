#include "part_path.h"

#include <charconv>
#include <cstddef>
#include <iterator>

namespace tarvimo {

std::u16string partPath(std::u16string_view outputFolder, std::u16string_view baseName,
                        std::int16_t partNumber)
{
    char digits[8];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), partNumber);
    static constexpr std::u16string_view extension = u".txt";

    std::u16string path;
    path.reserve(outputFolder.size() + 1 + baseName.size() +
                 static_cast<std::size_t>(written.ptr - digits) + extension.size());
    path += outputFolder;
    path += u'/';
    path += baseName;
    for (const char* d = digits; d != written.ptr; ++d) {
        path += static_cast<char16_t>(*d);
    }
    path += extension;
    return path;
}

} // namespace tarvimo
