#include "part_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace tarvimo {

namespace {

// Whether the file open on fd is still the part as the job left it: the same file, as long as
// the job's writing left it (up to reach, for a write that failed on the way) and, when fd
// can be read, with the bytes the job wrote first and last where it wrote them; 0,
// partReplaced, or the errno of a look that failed.
int stillAsLeft(int fd, const PartRecord& part, off_t reach, bool readable)
{
    struct stat now;
    if (::fstat(fd, &now) != 0) {
        return errno;
    }
    const bool theJobs =
        !part.identified || (now.st_dev == part.device && now.st_ino == part.inode);
    if (!theJobs || !S_ISREG(now.st_mode) || now.st_size < part.end || now.st_size > reach) {
        return partReplaced;
    }
    if (!readable) {
        return 0;
    }
    // Opened without blocking for fear of a FIFO; a file system that honours the flag may
    // answer a read of a regular file with EAGAIN.
    if (::fcntl(fd, F_SETFL, 0) != 0) {
        return errno;
    }
    const auto holds = [fd](const auto& bytes, std::size_t size, off_t at) {
        unsigned char seen[PartRecord::edge];
        const ssize_t got = readFully(fd, seen, size, at);
        if (got < 0) {
            return errno;
        }
        return std::size_t(got) == size && std::equal(seen, seen + size, bytes.begin())
                   ? 0
                   : partReplaced;
    };
    if (const int verdict = holds(part.head, part.headSize, part.earlier)) {
        return verdict;
    }
    return holds(part.tail, part.tailSize, part.end - off_t(part.tailSize));
}

// Renames from to to, in folder, unless to exists.
int renameNoReplace(int folder, const std::string& from, const std::string& to)
{
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return errno;
    }
    // A driver that cannot promise it (FUSE's path-based ones, some network shares) is asked
    // first; the name beside a part is the job's own, so only a part's own name can race.
    struct stat there;
    if (::fstatat(folder, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : errno;
}

// A name in the same folder as name, which no other file has: where a part the job created is
// moved to be checked and removed, so that the file removed is the one checked.
std::string asideName(const std::string& name)
{
    static std::atomic<unsigned> taken = 0;
    const std::size_t slash = name.rfind('/');
    std::string aside = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    aside += ".tarvimo-putback-";
    aside += std::to_string(::getpid());
    aside += '-';
    aside += std::to_string(taken++);
    return aside;
}

// Whether rename failed because the volume cannot rename at all, while it may well create and
// remove files (some FUSE drivers), rather than because of this file.
bool cannotRename(int error)
{
    return error == ENOSYS || error == EOPNOTSUPP || error == EPERM || error == EROFS ||
           error == EXDEV;
}

// Removes a part the job created where it is, on a volume that cannot move it aside: checked
// through own (the job's descriptor, when it still has one) or a descriptor opened on it, and
// removed while its name still leads to that file. The descriptor is closed before the removal,
// which a FUSE volume would otherwise carry out as a rename.
int removeInPlace(const PartRecord& part, off_t reach, Descriptor own, bool ownReadable)
{
    bool readable = ownReadable;
    if (own.get() < 0) {
        own.reset(::openat(part.folder, part.name.c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        if (own.get() < 0) {
            return errno == ENOENT ? 0 : errno;
        }
        readable = true;
    }
    if (const int verdict = stillAsLeft(own.get(), part, reach, readable)) {
        return verdict;
    }
    struct stat checked;
    struct stat named;
    if (::fstat(own.get(), &checked) != 0) {
        return errno;
    }
    if (::fstatat(part.folder, part.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    if (!sameFile(checked, named)) {
        return partReplaced;
    }
    own.reset(-1);
    return ::unlinkat(part.folder, part.name.c_str(), 0) == 0 ? 0 : errno;
}

// Removes a part the job created, if it is still as the job left it; own: the job's descriptor
// of it, if it still has one (readable: opened for reading too).
int removeCreated(const PartRecord& part, off_t reach, Descriptor own = Descriptor(),
                  bool ownReadable = false)
{
    const std::string aside = asideName(part.name);
    const int moved = renameNoReplace(part.folder, part.name, aside);
    if (moved != 0 && cannotRename(moved)) {
        return removeInPlace(part, reach, std::move(own), ownReadable);
    }
    own.reset(-1);
    if (moved != 0) {
        // Gone, and with it whatever the job wrote.
        return moved == ENOENT ? 0 : moved;
    }
    int verdict = 0;
    struct stat there;
    if (::fstatat(part.folder, aside.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        verdict = errno;
    } else if (part.identified && (there.st_dev != part.device || there.st_ino != part.inode)) {
        verdict = partReplaced;
    } else {
        const Descriptor file(::openat(part.folder, aside.c_str(),
                                       O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        verdict = file.get() < 0 ? errno : stillAsLeft(file.get(), part, reach, true);
    }
    if (verdict == 0) {
        if (::unlinkat(part.folder, aside.c_str(), 0) == 0) {
            return 0;
        }
        verdict = errno;
    }
    // Not the job's to remove, or it would not go: back under its own name, as it was.
    if (renameNoReplace(part.folder, aside, part.name) != 0) {
        return partLeftAside;
    }
    return verdict;
}

// Opens an existing part to write, and to read where the user may (so that putting it back can
// check its bytes), without waiting on a FIFO; readable says which it got.
Descriptor openToWrite(int folder, const std::string& name, bool& readable)
{
    constexpr int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    readable = true;
    Descriptor file(::openat(folder, name.c_str(), O_RDWR | flags));
    if (file.get() < 0 && (errno == EACCES || errno == EPERM)) {
        readable = false;
        file.reset(::openat(folder, name.c_str(), O_WRONLY | flags));
    }
    return file;
}

// Cuts a part that was there before the job back to its earlier length, if it is still as the
// job left it.
int cutBack(const PartRecord& part)
{
    bool readable = true;
    const Descriptor file = openToWrite(part.folder, part.name, readable);
    if (file.get() < 0) {
        // Gone, and with it whatever the job added.
        return errno == ENOENT ? 0 : errno;
    }
    if (const int verdict = stillAsLeft(file.get(), part, part.end, readable)) {
        return verdict;
    }
    return truncateTo(file.get(), part.earlier);
}

// The name a chain of symbolic links from name (in folder) ends at, which does not exist (name
// itself when it is no link); nothing when the chain breaks otherwise, or loops.
std::optional<std::string> missingEnd(int folder, std::string name)
{
    constexpr int mostLinks = 40; // as the kernel follows them
    for (int links = 0; links < mostLinks; ++links) {
        std::string target(PATH_MAX, '\0');
        const ssize_t size = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        if (size < 0) {
            return errno == ENOENT ? std::optional(std::move(name)) : std::nullopt;
        }
        target.resize(std::size_t(size));
        if (!target.starts_with('/')) {
            const std::size_t slash = name.rfind('/');
            target.insert(0,
                          slash == std::string::npos ? std::string() : name.substr(0, slash + 1));
        }
        name = std::move(target);
    }
    return std::nullopt;
}

constexpr int createFlags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;

} // namespace

int putBack(const PartRecord& part)
{
    return part.created ? removeCreated(part, part.end) : cutBack(part);
}

std::optional<PartOpenFailure> PartFile::open(std::u16string path, const PartsFolder& folder,
                                              std::int32_t k, SourceGuard& guard,
                                              std::u16string_view sourcePath, bool identify)
{
    record_ = PartRecord{};
    record_.path = std::move(path);
    record_.number = k;
    record_.folder = folder.at();
    record_.name = folder.partName(k);
    readable_ = true;
    // A file this call makes can be neither the source nor anyone else's: the usual part costs
    // no look-up before it is opened.
    const int fd = ::openat(record_.folder, record_.name.c_str(), createFlags, 0666);
    if (fd >= 0) {
        return adopt(fd, identify);
    }
    if (errno == EEXIST) {
        return openExisting(guard, sourcePath);
    }
    PartOpenFailure failure{fileFailureDetail(FileOperation::openPart, record_.path, errno)};
    // Some drivers make the file and then fail to answer for it (a FUSE volume whose look-up
    // after the create fails): an empty file that the folder did not hold before goes again.
    if (folder.absentBefore(record_.name)) {
        removeHalfMade(failure);
    }
    return failure;
}

void PartFile::removeHalfMade(PartOpenFailure& failure)
{
    struct stat there;
    int undo = 0;
    if (::fstatat(record_.folder, record_.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        undo = errno == ENOENT ? 0 : errno;
    } else if (S_ISREG(there.st_mode) && there.st_size == 0) { // what a create leaves
        record_.created = true;
        record_.identified = true;
        record_.device = there.st_dev;
        record_.inode = there.st_ino;
        record_.earlier = record_.end = 0;
        record_.headSize = record_.tailSize = 0;
        undo = removeCreated(record_, 0);
    }
    if (undo != 0) {
        failure.detail += notRestoredNote(undo);
        failure.leftBehind = undo;
    }
}

std::optional<PartOpenFailure> PartFile::adopt(int fd, bool identify)
{
    file_.reset(fd);
    record_.earlier = 0;
    record_.end = reach_ = 0;
    active_ = true;
    if (!identify) {
        return std::nullopt;
    }
    struct stat part;
    if (::fstat(fd, &part) != 0) {
        // Without knowing the file, the job could neither check it nor later put it back.
        PartOpenFailure failure{fileFailureDetail(FileOperation::inspectPart, record_.path, errno)};
        file_.reset(-1);
        active_ = false;
        if (record_.created) {
            removeHalfMade(failure);
        }
        return failure;
    }
    record_.identified = true;
    record_.device = part.st_dev;
    record_.inode = part.st_ino;
    record_.earlier = record_.created ? 0 : part.st_size;
    record_.end = reach_ = record_.earlier;
    return std::nullopt;
}

std::optional<PartOpenFailure> PartFile::openExisting(SourceGuard& guard,
                                                      std::u16string_view sourcePath)
{
    record_.created = false;
    struct stat found;
    if (::fstatat(record_.folder, record_.name.c_str(), &found, 0) != 0) {
        if (errno != ENOENT) {
            return PartOpenFailure{
                fileFailureDetail(FileOperation::inspectPart, record_.path, errno)};
        }
        // A link to nowhere, or a file removed meanwhile: the job creates the file the link
        // leads to, and putting the part back removes that file and leaves the link.
        std::optional<std::string> end = missingEnd(record_.folder, record_.name);
        if (!end) {
            return PartOpenFailure{
                fileFailureDetail(FileOperation::openPart, record_.path, ENOENT)};
        }
        const int fd = ::openat(record_.folder, end->c_str(), createFlags, 0666);
        const int error = errno;
        record_.name = std::move(*end);
        if (fd < 0) {
            PartOpenFailure failure{
                fileFailureDetail(FileOperation::openPart, record_.path, error)};
            // Nothing was there a moment ago: an empty file now is one the create left.
            if (error != EEXIST) {
                removeHalfMade(failure);
            }
            return failure;
        }
        record_.created = true;
        return adopt(fd, true);
    }
    // Told before it is opened for writing: a source that cannot be written must read as the
    // source, not as a part without permission.
    const auto refusal = [&](const struct stat& file) -> std::optional<PartOpenFailure> {
        if (S_ISDIR(file.st_mode)) {
            return PartOpenFailure{
                fileFailureDetail(FileOperation::openPart, record_.path, EISDIR)};
        }
        if (!S_ISREG(file.st_mode)) {
            // A pipe or device would swallow the piece or block the window.
            return PartOpenFailure{notRegularDetail(FileOperation::openPart, record_.path)};
        }
        switch (guard.identify(file, record_.folder, record_.name)) {
        case Identity::source:
            return PartOpenFailure{partIsSourceDetail(record_.path, sourcePath), true};
        case Identity::stopped:
            return PartOpenFailure{{}, false, true};
        case Identity::other:
            break;
        }
        return std::nullopt;
    };
    if (std::optional<PartOpenFailure> refused = refusal(found)) {
        return refused;
    }
    Descriptor file = openToWrite(record_.folder, record_.name, readable_);
    const int fd = file.get();
    if (fd < 0) {
        return PartOpenFailure{fileFailureDetail(FileOperation::openPart, record_.path, errno)};
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
        return PartOpenFailure{fileFailureDetail(FileOperation::inspectPart, record_.path, errno)};
    }
    // Another file took the name between the look and the open: it is told in its turn.
    if (!sameFile(opened, found)) {
        if (std::optional<PartOpenFailure> refused = refusal(opened)) {
            return refused;
        }
    }
    // Opened without blocking for fear of a FIFO; a regular file is written as usual.
    if (::fcntl(fd, F_SETFL, 0) != 0) {
        return PartOpenFailure{fileFailureDetail(FileOperation::inspectPart, record_.path, errno)};
    }
    return adopt(file.release(), true);
}

void PartFile::remember(ByteSpan bytes)
{
    constexpr std::size_t edge = PartRecord::edge;
    const std::size_t toHead = std::min(bytes.size(), edge - record_.headSize);
    std::copy_n(bytes.begin(), toHead, record_.head.begin() + record_.headSize);
    record_.headSize = std::uint8_t(record_.headSize + toHead);
    if (bytes.size() >= edge) {
        std::copy(bytes.end() - edge, bytes.end(), record_.tail.begin());
        record_.tailSize = edge;
        return;
    }
    const std::size_t kept = std::min<std::size_t>(record_.tailSize, edge - bytes.size());
    std::copy(record_.tail.begin() + (record_.tailSize - kept),
              record_.tail.begin() + record_.tailSize, record_.tail.begin());
    std::copy(bytes.begin(), bytes.end(), record_.tail.begin() + kept);
    record_.tailSize = std::uint8_t(kept + bytes.size());
}

int PartFile::append(ByteSpan piece, ByteSpan tail)
{
    reach_ = record_.end + off_t(piece.size() + tail.size());
    if (const int error = writeFully(file_.get(), piece, tail, record_.end)) {
        return error;
    }
    remember(piece);
    remember(tail);
    record_.end = reach_;
    return 0;
}

int PartFile::close()
{
    return closeReporting(file_);
}

int PartFile::putBack()
{
    if (!active_) {
        return 0;
    }
    active_ = false;
    // The descriptor is the job's own: what it leads to is the file the job wrote.
    struct stat own;
    if (!record_.identified && file_.get() >= 0 && ::fstat(file_.get(), &own) == 0) {
        record_.identified = true;
        record_.device = own.st_dev;
        record_.inode = own.st_ino;
    }
    if (file_.get() >= 0 && !record_.created) {
        // Through the descriptor, which cannot lead to another file.
        int verdict = stillAsLeft(file_.get(), record_, reach_, readable_);
        if (verdict == 0) {
            verdict = truncateTo(file_.get(), record_.earlier);
        }
        file_.reset(-1);
        return verdict;
    }
    if (record_.created) {
        return removeCreated(record_, reach_, std::move(file_), readable_);
    }
    file_.reset(-1);
    return cutBack(record_);
}

PartRecord PartFile::retire()
{
    active_ = false;
    return std::move(record_);
}

} // namespace tarvimo
