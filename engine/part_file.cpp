#include "part_file.h"

#include "file_failure.h"
#include "text_conv.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace tarvimo {

namespace {

bool isFileOf(const struct stat& info, const PartRecord& part)
{
    return info.st_dev == part.device && info.st_ino == part.inode;
}

// The name a chain of symbolic links from path ends at, which does not exist (path itself when
// it is no link); nothing when the chain breaks otherwise, or loops.
std::optional<std::string> missingEnd(std::string path)
{
    constexpr int mostLinks = 40; // as the kernel follows them
    for (int links = 0; links < mostLinks; ++links) {
        std::string target(PATH_MAX, '\0');
        const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
        if (size < 0) {
            return errno == ENOENT ? std::optional(std::move(path)) : std::nullopt;
        }
        target.resize(std::size_t(size));
        if (!target.starts_with('/')) {
            const std::size_t slash = path.rfind('/');
            target.insert(0,
                          slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
        }
        path = std::move(target);
    }
    return std::nullopt;
}

} // namespace

int putBack(const PartRecord& part)
{
    struct stat now;
    if (part.created) {
        // The name itself, not what a link there would lead to, must be the file the job made.
        if (::lstat(part.bytes.c_str(), &now) != 0) {
            return errno == ENOENT ? 0 : errno;
        }
        if (!isFileOf(now, part)) {
            return partReplaced;
        }
        return ::unlink(part.bytes.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    }
    const Descriptor file(::open(part.bytes.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        // Gone, and with it whatever the job added.
        return errno == ENOENT ? 0 : errno;
    }
    if (::fstat(file.get(), &now) != 0) {
        return errno;
    }
    if (!isFileOf(now, part)) {
        return partReplaced;
    }
    return truncateTo(file.get(), part.earlier);
}

std::optional<PartOpenFailure> PartFile::open(std::u16string path, const SourceFile& source,
                                              std::u16string_view sourcePath)
{
    record_ = PartRecord{std::move(path), {}, true, 0, 0, 0};
    record_.bytes = toUtf8(record_.path);
    end_ = 0;
    if (holdsNul(record_.bytes)) {
        return PartOpenFailure{nulInPathDetail(FileOperation::openPart, record_.path)};
    }
    // Learning whether this job creates the file tells how to put it back: remove a new file,
    // cut an old one back to its earlier length. Without O_NONBLOCK a FIFO would block.
    const char* bytes = record_.bytes.c_str();
    int fd = ::open(bytes, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0 && errno == EEXIST) {
        record_.created = false;
        fd = ::open(bytes, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT) {
            // A link to nowhere, or a file removed meanwhile: the job creates the file the link
            // leads to, and putting the part back removes that file and leaves the link.
            if (std::optional<std::string> end = missingEnd(record_.bytes)) {
                fd = ::open(end->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK,
                            0666);
                if (fd >= 0) {
                    record_.created = true;
                    record_.bytes = std::move(*end);
                }
            } else {
                errno = ENOENT;
            }
        }
    }
    if (fd < 0) {
        return PartOpenFailure{fileFailureDetail(FileOperation::openPart, record_.path, errno)};
    }
    file_.reset(fd);
    struct stat part;
    if (::fstat(fd, &part) != 0) {
        // Without knowing the file, the job can neither check nor later put it back: a file it
        // has just made goes at once, any other is left as it is.
        const int error = errno;
        file_.reset(-1);
        if (record_.created) {
            ::unlink(record_.bytes.c_str());
        }
        return PartOpenFailure{fileFailureDetail(FileOperation::inspectPart, record_.path, error)};
    }
    record_.device = part.st_dev;
    record_.inode = part.st_ino;
    if (!record_.created) {
        if (isSourceFile(part, record_.bytes, source)) {
            file_.reset(-1);
            return PartOpenFailure{partIsSourceDetail(record_.path, sourcePath), true};
        }
        if (!S_ISREG(part.st_mode)) {
            // A pipe or device would swallow the piece or block the window.
            file_.reset(-1);
            return PartOpenFailure{notRegularDetail(FileOperation::openPart, record_.path)};
        }
        record_.earlier = part.st_size;
        end_ = part.st_size;
    }
    return std::nullopt;
}

int PartFile::append(ByteSpan piece, ByteSpan tail)
{
    if (const int error = writeFully(file_.get(), piece, tail, end_)) {
        return error;
    }
    end_ += off_t(piece.size() + tail.size());
    return 0;
}

int PartFile::close()
{
    return ::close(file_.release()) == 0 ? 0 : errno;
}

int PartFile::putBack()
{
    if (isOpen() && !record_.created) {
        // Through the descriptor, which cannot lead to another file.
        const int error = truncateTo(file_.get(), record_.earlier);
        file_.reset(-1);
        return error;
    }
    file_.reset(-1);
    return tarvimo::putBack(record_);
}

} // namespace tarvimo
