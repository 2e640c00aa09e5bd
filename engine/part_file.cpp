#include "part_file.h"

#include "file_failure.h"
#include "text_conv.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace tarvimo {

int putBack(const PartRecord& part)
{
    if (part.created) {
        return ::unlink(part.bytes.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    }
    while (::truncate(part.bytes.c_str(), part.earlier) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

std::optional<PartOpenFailure> PartFile::open(std::u16string path, const SourceFile& source,
                                              std::u16string_view sourcePath)
{
    record_ = PartRecord{std::move(path), {}, true, 0};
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
            // A link to nowhere, or a file removed meanwhile: it gets created, and putting it
            // back leaves it empty.
            fd = ::open(bytes, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
        }
    }
    if (fd < 0) {
        return PartOpenFailure{fileFailureDetail(FileOperation::openPart, record_.path, errno)};
    }
    file_.reset(fd);
    if (!record_.created) {
        struct stat part;
        if (::fstat(fd, &part) != 0) {
            return PartOpenFailure{
                fileFailureDetail(FileOperation::inspectPart, record_.path, errno)};
        }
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
    if (isOpen()) {
        if (record_.created) {
            file_.reset(-1);
        } else {
            const int error = truncateTo(file_.get(), record_.earlier);
            file_.reset(-1);
            return error;
        }
    }
    return tarvimo::putBack(record_);
}

} // namespace tarvimo
