#include "source_guard.h"

#include "engine_limits.h"
#include "posix_file.h"
#include "text_conv.h"

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <vector>

namespace tarvimo {

namespace {

// How much of each file the byte comparison holds at once.
constexpr std::size_t compareChunk = std::size_t{64} << 10;

// Whether the file at path holds exactly the source's bytes. A file that cannot be read to the
// end is taken to be the source: refusing a job wrongly costs the user a retry, writing into
// the source costs the novel.
bool holdsTheSourcesBytes(const std::string& path, const SourceFile& source)
{
    // Without O_NONBLOCK a FIFO put there meanwhile would wait for a writer.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat opened;
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0) {
        return true;
    }
    if (!S_ISREG(opened.st_mode) || opened.st_size != source.info.st_size) {
        return false;
    }
    std::vector<unsigned char> theirs(compareChunk);
    std::vector<unsigned char> ours(compareChunk);
    for (off_t offset = 0; offset < source.info.st_size;) {
        const auto want = static_cast<std::size_t>(
            std::min<off_t>(off_t(compareChunk), source.info.st_size - offset));
        const ssize_t gotTheirs = readFully(file.get(), theirs.data(), want, offset);
        const ssize_t gotOurs = readFully(source.fd, ours.data(), want, offset);
        if (gotTheirs < 0 || gotOurs < 0) {
            return true;
        }
        if (gotTheirs != gotOurs ||
            !std::equal(theirs.begin(), theirs.begin() + gotTheirs, ours.begin())) {
            return false;
        }
        if (std::size_t(gotOurs) < want) {
            return true; // both ended early, alike
        }
        offset += off_t(want);
    }
    return true;
}

} // namespace

bool isSourceFile(const struct stat& candidate, const std::string& path, const SourceFile& source)
{
    if (sameFile(candidate, source.info)) {
        return true;
    }
    // Some drivers of case-insensitive volumes (exfat-fuse, fusefat) give each spelling of one
    // name its own inode number. What they cannot vary is the file itself: on the source's
    // volume, with its length, its modification time to the nanosecond and its bytes, a file is
    // taken to be the source. A copy that matches in all of these is refused with it, which is
    // safe; the bytes are compared only in this rare case.
    const struct stat& ours = source.info;
    return candidate.st_dev == ours.st_dev && S_ISREG(candidate.st_mode) &&
           candidate.st_size == ours.st_size && candidate.st_mtim.tv_sec == ours.st_mtim.tv_sec &&
           candidate.st_mtim.tv_nsec == ours.st_mtim.tv_nsec && holdsTheSourcesBytes(path, source);
}

std::optional<std::int32_t> partThatIsSource(std::u16string_view outputFolder,
                                             std::u16string_view baseName, std::int32_t maxParts,
                                             const SourceFile& source)
{
    std::u16string joined(outputFolder);
    joined += u'/';
    joined += baseName;
    const std::string prefix = toUtf8(joined);
    // A path that cannot reach the file system cannot lead to the source; opening it fails.
    if (maxParts < 1 || holdsNul(prefix)) {
        return std::nullopt;
    }
    // Every part lies in one folder, resolved once; a folder that cannot be entered holds no
    // part that could be opened.
    const std::size_t slash = prefix.rfind('/');
    const std::string folderPath = slash == 0 ? std::string("/") : prefix.substr(0, slash);
    const Descriptor folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return std::nullopt;
    }
    // The file system itself resolves each part's name, as opening the part would: in whatever
    // letter case it folds (beyond ASCII too), through an 8.3 alias or a symbolic link. The
    // digits and ".txt" are ASCII, so the name of part k is the prefix's last name in UTF-8
    // followed by them, as partPath gives it. A missing name costs one look-up.
    const std::string stem = prefix.substr(slash + 1);
    std::string name;
    for (std::int32_t k = 1; k <= std::min(maxParts, partLimit); ++k) {
        name = stem;
        name += std::to_string(k);
        name += ".txt";
        struct stat part;
        if (::fstatat(folder.get(), name.c_str(), &part, 0) != 0) {
            continue;
        }
        std::string path = folderPath;
        path += '/';
        path += name;
        if (isSourceFile(part, path, source)) {
            return k;
        }
    }
    return std::nullopt;
}

} // namespace tarvimo
