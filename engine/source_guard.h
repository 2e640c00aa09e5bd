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
// reached it) is the source file itself.
bool isSourceFile(const struct stat& candidate, const std::string& path, const SourceFile& source);

// The lowest part number from 1 to maxParts whose part path leads to the source file (the same
// device and inode, through "./", "//", a symbolic link to the folder or the file, or a hard
// link); nothing when none does. All parts of a job lie in one folder, which is read once:
// only the entries named like a part are looked at.
std::optional<std::int32_t> partThatIsSource(std::u16string_view outputFolder,
                                             std::u16string_view baseName, std::int32_t maxParts,
                                             const SourceFile& source);

} // namespace tarvimo
