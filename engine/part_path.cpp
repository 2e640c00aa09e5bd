/*
 * Builds the UTF-16 path shown to the user for a numbered part and the UTF-8 name the file system
 * takes, and splits folder plus base name into the folder, stem and prefix that every part path
 * shares.
 */
#include "part_path.h"

#include "posix_file.h"
#include "text_conv.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace tarvimo {

std::u16string partPath(std::u16string_view outputFolder, std::u16string_view baseName,
                        std::int32_t partNumber)
{
    // Twelve chars hold any int32 in decimal, sign included (-2147483648 is 11), so to_chars
    // cannot fail here.
    char digits[12]{};
    const auto written = std::to_chars(std::begin(digits), std::end(digits), partNumber);
    static constexpr std::u16string_view extension = u".txt";

    std::u16string path;
    path.reserve(outputFolder.size() + 1 + baseName.size() +
                 static_cast<std::size_t>(written.ptr - digits) + extension.size());
    path += outputFolder;
    path += u'/';
    path += baseName;
    // The digits are ASCII, so each char widens to one UTF-16 unit unchanged.
    for (const char* d = digits; d != written.ptr; ++d) {
        path += static_cast<char16_t>(*d);
    }
    path += extension;
    return path;
}

std::string partName(std::string_view stem, std::int32_t partNumber)
{
    char digits[12]{};
    const auto written = std::to_chars(std::begin(digits), std::end(digits), partNumber);
    std::string name;
    name.reserve(stem.size() + static_cast<std::size_t>(written.ptr - digits) + 4);
    name += stem;
    name.append(digits, written.ptr);
    name += ".txt";
    return name;
}

std::optional<PartsPlace> partsPlace(std::u16string_view outputFolder, std::u16string_view baseName)
{
    std::u16string joined(outputFolder);
    joined += u'/';
    joined += baseName;
    PartsPlace place;
    place.prefix = toUtf8(joined);
    if (holdsNul(place.prefix)) {
        return std::nullopt;
    }
    const std::size_t slash = place.prefix.rfind('/');
    // A slash at index 0 means the parts lie in the root, as for "/a", whose folder is "/".
    place.folder = slash == 0 ? std::string("/") : place.prefix.substr(0, slash);
    place.stem = place.prefix.substr(slash + 1);
    // Counted on the UTF-16 text, since the volume limits count units: "/out/ab" gives 7 - 4 - 1 =
    // 2.
    place.stemUnits = joined.size() - joined.rfind(u'/') - 1;
    return place;
}

} // namespace tarvimo
