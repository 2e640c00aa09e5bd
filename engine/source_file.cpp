#include "source_file.h"

#include "file_failure.h"
#include "text_conv.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <variant>

namespace tarvimo {

std::variant<OpenedSource, std::u16string> openSource(const std::u16string& path)
{
    const std::string bytes = toUtf8(path);
    if (holdsNul(bytes)) {
        return nulInPathDetail(FileOperation::openSource, path);
    }
    // Without O_NONBLOCK a FIFO would wait for a writer and freeze the window.
    OpenedSource source;
    source.descriptor.reset(::open(bytes.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    const int fd = source.descriptor.get();
    if (fd < 0) {
        return fileFailureDetail(FileOperation::openSource, path, errno);
    }
    source.file.fd = fd;
    if (::fstat(fd, &source.file.info) != 0) {
        return fileFailureDetail(FileOperation::inspectSource, path, errno);
    }
    if (S_ISDIR(source.file.info.st_mode)) {
        return fileFailureDetail(FileOperation::openSource, path, EISDIR);
    }
    if (!S_ISREG(source.file.info.st_mode)) {
        return notRegularDetail(FileOperation::openSource, path);
    }
    // A regular file is read as usual: a file system that honours the flag may answer a read
    // with EAGAIN.
    if (::fcntl(fd, F_SETFL, 0) != 0) {
        return fileFailureDetail(FileOperation::inspectSource, path, errno);
    }
    source.size = source.file.info.st_size;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (source.size >= 2) {
        const ssize_t got = readFully(fd, source.byteOrderMark, 2, 0);
        if (got < 0) {
            return fileFailureDetail(FileOperation::readSource, path, errno);
        }
        if (got < 2) {
            return sourceShrankDetail(path, source.size, got);
        }
        source.marked = byteOrderMarkEncoding({source.byteOrderMark, 2});
    }
    return source;
}

} // namespace tarvimo
