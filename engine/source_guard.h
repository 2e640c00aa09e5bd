#pragma once

// Writing into the very file being split would destroy it, whatever path leads there.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace tarvimo {

// The file being split, as the job opened it: its descriptor, and what fstat said of it then.
struct SourceFile {
    int fd = -1;
    struct stat info {};
};

// Whether a file found at a part path (candidate, what stat said of it; path, the bytes that
// reached it) is the source file itself: the same device and inode, or, for volumes whose
// inode numbers differ between spellings of one name, a regular file on the source's device
// with the source's length, modification time and bytes (a copy alike in all of these counts
// as the source too).
bool isSourceFile(const struct stat& candidate, const std::string& path, const SourceFile& source);

// The lowest part number from 1 to maxParts whose part path leads to the source file, as the
// file system resolves it (another letter case on a case-insensitive volume, an 8.3 alias,
// "./", "//", "..", a symbolic link to the folder or the file, a hard link); nothing when none
// does. The folder is read once; the part paths are looked up one by one only when one of its
// entries is the source, or when it holds as many entries as there are parts.
std::optional<std::int32_t> partThatIsSource(std::u16string_view outputFolder,
                                             std::u16string_view baseName, std::int32_t maxParts,
                                             const SourceFile& source);

} // namespace tarvimo
