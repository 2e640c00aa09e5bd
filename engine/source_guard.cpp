#include "source_guard.h"

#include "part_path.h"
#include "posix_file.h"
#include "text_conv.h"

#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace tarvimo {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The part number a folder entry's name gives when it is prefix, a number without a leading
// zero from 1 to maxParts, and ".txt"; nothing for any other name.
std::optional<std::int32_t> partNumberOf(std::string_view name, std::string_view prefix,
                                         std::int32_t maxParts)
{
    constexpr std::string_view extension = ".txt";
    if (name.size() <= prefix.size() + extension.size() || !name.starts_with(prefix) ||
        !name.ends_with(extension)) {
        return std::nullopt;
    }
    const std::string_view digits =
        name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
    if (digits.front() == '0' || digits.size() > 5) {
        return std::nullopt;
    }
    std::int32_t k = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
    if (error != std::errc() || end != digits.data() + digits.size() || k < 1 || k > maxParts) {
        return std::nullopt;
    }
    return k;
}

// The same, a stat a part path, for a folder that cannot be listed but may still be entered.
std::optional<std::int32_t> partThatIsSourceByPaths(std::u16string_view outputFolder,
                                                    std::u16string_view baseName,
                                                    std::int32_t maxParts, const SourceFile& source)
{
    for (std::int32_t k = 1; k <= maxParts; ++k) {
        const std::string bytes =
            toUtf8(partPath(outputFolder, baseName, static_cast<std::int16_t>(k)));
        struct stat part;
        if (::stat(bytes.c_str(), &part) == 0 && isSourceFile(part, bytes, source)) {
            return k;
        }
    }
    return std::nullopt;
}

} // namespace

bool isSourceFile(const struct stat& candidate, const std::string& /*path*/,
                  const SourceFile& source)
{
    return sameFile(candidate, source.info);
}

std::optional<std::int32_t> partThatIsSource(std::u16string_view outputFolder,
                                             std::u16string_view baseName, std::int32_t maxParts,
                                             const SourceFile& source)
{
    if (maxParts < 1) {
        return std::nullopt;
    }
    std::u16string joined(outputFolder);
    joined += u'/';
    joined += baseName;
    const std::string bytes = toUtf8(joined);
    // A path that cannot reach the file system cannot lead to the source; opening it fails.
    if (holdsNul(bytes)) {
        return std::nullopt;
    }
    const std::size_t slash = bytes.rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : bytes.substr(0, slash);
    const std::string prefix = bytes.substr(slash + 1);

    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // A folder that is missing holds no part; one that may be entered but not listed is
        // looked into part by part.
        return errno == EACCES ? partThatIsSourceByPaths(outputFolder, baseName, maxParts, source)
                               : std::nullopt;
    }
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return partThatIsSourceByPaths(outputFolder, baseName, maxParts, source);
    }
    std::optional<std::int32_t> lowest;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::optional<std::int32_t> k = partNumberOf(entry->d_name, prefix, maxParts);
        if (!k || (lowest && *lowest < *k)) {
            continue;
        }
        // Following symbolic links, as opening the part would.
        struct stat part;
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &part, 0) == 0 &&
            isSourceFile(part, folder + '/' + entry->d_name, source)) {
            lowest = k;
        }
    }
    return lowest;
}

} // namespace tarvimo
