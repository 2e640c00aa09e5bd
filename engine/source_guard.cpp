#include "source_guard.h"

#include "engine_limits.h"
#include "part_path.h"
#include "posix_file.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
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

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Whether an entry of the folder leads to the source, following links as opening a part would;
// nothing when the folder cannot be listed or holds as many entries as enough, where looking up
// every part name costs no more. A name that the file system resolves in another letter case
// or as an 8.3 alias still leads to one of the folder's entries, so a folder none of whose
// entries is the source holds no part path that is.
std::optional<bool> entryIsTheSource(int folder, const std::string& folderPath, std::size_t enough,
                                     const SourceFile& source)
{
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return std::nullopt;
    }
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing));
    if (!dir) {
        ::close(listing);
        return std::nullopt;
    }
    std::size_t entries = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || entry->d_type == DT_DIR) {
            continue;
        }
        if (++entries >= enough) {
            return std::nullopt;
        }
        struct stat found;
        if (::fstatat(folder, entry->d_name, &found, 0) == 0 &&
            isSourceFile(found, folderPath + '/' + entry->d_name, source)) {
            return true;
        }
    }
    return false;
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
    // A path that cannot reach the file system cannot lead to the source; opening it fails.
    const std::optional<PartsPlace> place = partsPlace(outputFolder, baseName);
    if (maxParts < 1 || !place) {
        return std::nullopt;
    }
    // Every part lies in one folder, resolved once; a folder that cannot be entered holds no
    // part that could be opened.
    const std::string& folderPath = place->folder;
    const Descriptor folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return std::nullopt;
    }
    const std::int32_t parts = std::min(maxParts, partLimit);
    // Usually the folder is empty or holds a few files, none of them the source: then no part
    // name can lead there, and reading the folder costs less than looking up every name.
    if (entryIsTheSource(folder.get(), folderPath, std::size_t(parts), source) == false) {
        return std::nullopt;
    }
    // The file system itself resolves each part's name, as opening the part would: in whatever
    // letter case it folds (beyond ASCII too), through an 8.3 alias or a symbolic link. The
    // digits and ".txt" are ASCII, so the name of part k is the prefix's last name in UTF-8
    // followed by them, as partPath gives it. A missing name costs one look-up.
    const std::string& stem = place->stem;
    std::string name;
    for (std::int32_t k = 1; k <= parts; ++k) {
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
