#include "source_guard.h"

#include "engine_limits.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarvimo {

namespace {

// Not in every linux/magic.h.
constexpr long xfsMagic = 0x58465342;
constexpr long f2fsMagic = 0xF2F52010;
constexpr long zfsMagic = 0x2fc12fc1;
constexpr long jfsMagic = 0x3153464a;

// The volumes whose drivers give a file one inode number for its life, whatever name or mount
// it is reached by; ext2 and ext3 share ext4's number.
bool driverKeepsInodeNumbers(long type)
{
    switch (type) {
    case EXT4_SUPER_MAGIC:
    case xfsMagic:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case f2fsMagic:
    case zfsMagic:
    case jfsMagic:
        return true;
    default:
        return false;
    }
}

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Through another mount the same file's time may come coarser (FAT keeps two seconds, a FUSE
// driver may pass it on as a floating-point number).
bool closeInTime(const timespec& a, const timespec& b)
{
    const auto nanoseconds = [](const timespec& t) {
        return std::int64_t(t.tv_sec) * 1'000'000'000 + std::int64_t(t.tv_nsec);
    };
    const std::int64_t apart = nanoseconds(a) - nanoseconds(b);
    return apart >= -2'000'000'000 && apart <= 2'000'000'000;
}

// Whether a link of this name could be a part's, or what a part's name resolves to: parts end
// in ".txt", and so do the 8.3 aliases of names that do.
bool mayBePartName(std::string_view name)
{
    constexpr std::string_view extension = ".txt";
    if (name.size() < extension.size()) {
        return false;
    }
    const std::string_view end = name.substr(name.size() - extension.size());
    return std::equal(end.begin(), end.end(), extension.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
    });
}

} // namespace

SourceGuard::SourceGuard(const SourceFile& source, std::stop_token stop)
    : source_(source), stop_(std::move(stop))
{
}

bool SourceGuard::keepsInodeNumbers(dev_t device, int folder, const std::string& name)
{
    for (const auto& [known, keeps] : volumes_) {
        if (known == device) {
            return keeps;
        }
    }
    struct statfs volume;
    if (device == source_.info.st_dev) {
        if (::fstatfs(source_.fd, &volume) != 0) {
            return false;
        }
    } else if (name.empty()) {
        if (::fstatfs(folder, &volume) != 0) {
            return false;
        }
    } else {
        const Descriptor file(::openat(folder, name.c_str(), O_PATH | O_CLOEXEC));
        struct stat opened;
        // Raced by another file on another volume: asked again next time.
        if (file.get() < 0 || ::fstatfs(file.get(), &volume) != 0 ||
            ::fstat(file.get(), &opened) != 0 || opened.st_dev != device) {
            return false;
        }
    }
    const bool keeps = driverKeepsInodeNumbers(volume.f_type);
    volumes_.emplace_back(device, keeps);
    return keeps;
}

Identity SourceGuard::identify(const struct stat& candidate, int folder, const std::string& name)
{
    const std::lock_guard lock(mutex_);
    const struct stat& ours = source_.info;
    if (sameFile(candidate, ours)) {
        return Identity::source;
    }
    const bool sameVolume = candidate.st_dev == ours.st_dev;
    if (!S_ISREG(candidate.st_mode) || candidate.st_size != ours.st_size ||
        !(sameVolume ? sameTime(candidate.st_mtim, ours.st_mtim)
                     : closeInTime(candidate.st_mtim, ours.st_mtim))) {
        return Identity::other;
    }
    if (keepsInodeNumbers(ours.st_dev, folder, name) &&
        keepsInodeNumbers(candidate.st_dev, folder, name)) {
        return Identity::other;
    }
    const std::pair key{candidate.st_dev, candidate.st_ino};
    if (const auto known = compared_.find(key); known != compared_.end()) {
        return known->second;
    }
    const Identity identity = holdsTheSourcesBytes(folder, name);
    if (identity != Identity::stopped) {
        compared_.emplace(key, identity);
    }
    return identity;
}

// A file that cannot be read to the end is taken to be the source: refusing a job wrongly costs
// the user a retry, writing into the source costs the novel.
Identity SourceGuard::holdsTheSourcesBytes(int folder, const std::string& name)
{
    // Without O_NONBLOCK a FIFO put there meanwhile would wait for a writer; a regular file is
    // then read as usual, since a file system that honours the flag may answer with EAGAIN.
    const Descriptor file(
        ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat opened;
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0) {
        return Identity::source;
    }
    if (!S_ISREG(opened.st_mode) || opened.st_size != source_.info.st_size) {
        return Identity::other;
    }
    if (::fcntl(file.get(), F_SETFL, 0) != 0) {
        return Identity::source;
    }
    std::vector<unsigned char> theirs(compareChunkSize);
    std::vector<unsigned char> ours(compareChunkSize);
    for (off_t offset = 0; offset < source_.info.st_size;) {
        if (stop_.stop_requested()) {
            return Identity::stopped;
        }
        const auto want = static_cast<std::size_t>(
            std::min<off_t>(off_t(compareChunkSize), source_.info.st_size - offset));
        const ssize_t gotTheirs = readFully(file.get(), theirs.data(), want, offset);
        const ssize_t gotOurs = readFully(source_.fd, ours.data(), want, offset);
        if (gotTheirs < 0 || gotOurs < 0) {
            return Identity::source;
        }
        if (gotTheirs != gotOurs ||
            !std::equal(theirs.begin(), theirs.begin() + gotTheirs, ours.begin())) {
            return Identity::other;
        }
        if (std::size_t(gotOurs) < want) {
            return Identity::source; // both ended early, alike
        }
        offset += off_t(want);
    }
    return Identity::source;
}

Identity SourceGuard::entryIdentity(const PartsFolder& folder, const FolderEntry& entry)
{
    const int at = folder.at();
    struct stat found;
    switch (entry.type) {
    case DT_DIR:
    case DT_FIFO:
    case DT_CHR:
    case DT_BLK:
    case DT_SOCK:
        return Identity::other;
    case DT_REG:
        // A file of the folder's own volume: where both drivers keep inode numbers, the listing
        // already tells whether it is the source.
        if (keepsInodeNumbers(folder.info().st_dev, at, {}) &&
            keepsInodeNumbers(source_.info.st_dev, at, {})) {
            return folder.info().st_dev == source_.info.st_dev && entry.inode == source_.info.st_ino
                       ? Identity::source
                       : Identity::other;
        }
        if (::fstatat(at, entry.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
            return Identity::other;
        }
        return identify(found, at, entry.name);
    default:
        // A link, or an entry whose kind the listing does not tell.
        if (::fstatat(at, entry.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
            return Identity::other;
        }
        if (S_ISLNK(found.st_mode)) {
            if (!mayBePartName(entry.name) || ::fstatat(at, entry.name.c_str(), &found, 0) != 0) {
                return Identity::other;
            }
        }
        return identify(found, at, entry.name);
    }
}

GuardAnswer SourceGuard::partThatIsSource(const PartsFolder& folder, std::int32_t maxParts)
{
    // A folder that cannot be entered holds no part that could be opened.
    if (maxParts < 1 || !folder.isOpen()) {
        return {};
    }
    const std::int32_t parts = std::min(maxParts, partLimit);
    // Usually the folder is empty or holds a few files, none of them the source: then no part
    // name can lead there. A folder with as many entries as parts, or one that could not be
    // listed whole, is asked for the parts' names instead.
    if (folder.listed() && folder.entries().size() < std::size_t(parts)) {
        bool sourceListed = false;
        for (const FolderEntry& entry : folder.entries()) {
            if (stop_.stop_requested()) {
                return {std::nullopt, true};
            }
            const Identity identity = entryIdentity(folder, entry);
            if (identity == Identity::stopped) {
                return {std::nullopt, true};
            }
            if (identity == Identity::source) {
                sourceListed = true;
                break;
            }
        }
        if (!sourceListed) {
            return {};
        }
    }
    // The file system itself resolves each part's name, as opening the part would: in whatever
    // letter case it folds (beyond ASCII too), through an 8.3 alias or a symbolic link. A
    // missing name costs one look-up.
    for (std::int32_t k = 1; k <= parts; ++k) {
        if (stop_.stop_requested()) {
            return {std::nullopt, true};
        }
        const std::string name = folder.partName(k);
        struct stat part;
        if (::fstatat(folder.at(), name.c_str(), &part, 0) != 0) {
            continue;
        }
        switch (identify(part, folder.at(), name)) {
        case Identity::source:
            return {k, false};
        case Identity::stopped:
            return {std::nullopt, true};
        case Identity::other:
            break;
        }
    }
    return {};
}

} // namespace tarvimo
