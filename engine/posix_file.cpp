/*
 * Thin wrappers over POSIX file calls, plus a move-only owner that closes the descriptor it holds.
 * Each call is retried on EINTR and reports failure as errno, or as -1 with errno set. The full
 * read and write loops go on until the whole request is done, stopping early only at end of file
 * or on a real error.
 */
#include "posix_file.h"

#include <cerrno>
#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tarvimo {

void Descriptor::reset(int fd)
{
    // Negative values mean no descriptor, so only a held one is closed before fd is taken.
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

ssize_t readFully(int fd, unsigned char* buffer, std::size_t size, off_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, buffer + done, size - done, offset + off_t(done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        // A pread of 0 means end of file, and the count so far is returned: asking 100 bytes where
        // 60 remain gives 60.
        if (got == 0) {
            break;
        }
        done += std::size_t(got);
    }
    return ssize_t(done);
}

int writeFully(int fd, ByteSpan first, ByteSpan second, off_t offset)
{
    // Writing through the iovec only reads the bytes.
    iovec pieces[2] = {{const_cast<unsigned char*>(first.data()), first.size()},
                       {const_cast<unsigned char*>(second.data()), second.size()}};
    iovec* next = pieces;
    int left = 2;
    while (left > 0) {
        // Empty pieces are stepped over before calling, so a result of 0 below means the file took
        // nothing, not that nothing was asked.
        if (next->iov_len == 0) {
            ++next;
            --left;
            continue;
        }
        const ssize_t put = ::pwritev(fd, next, left, offset);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (put == 0) {
            return EIO; // a regular file that takes nothing would loop forever
        }
        offset += put;
        // Past the pieces written whole, into the one written in part.
        auto written = static_cast<std::size_t>(put);
        // With pieces of 10 and 20 bytes and 15 written, the first is passed with 5 left over, and
        // the second then starts 5 bytes in with 15 to go.
        for (; left > 0 && written >= next->iov_len; ++next, --left) {
            written -= next->iov_len;
        }
        if (left > 0) {
            next->iov_base = static_cast<unsigned char*>(next->iov_base) + written;
            next->iov_len -= written;
        }
    }
    return 0;
}

ssize_t readOnce(int fd, unsigned char* buffer, std::size_t size)
{
    ssize_t got = -1;
    do {
        // Only interrupted reads are retried; a short count or 0 at end of file goes back as it
        // is.
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

int truncateTo(int fd, off_t length)
{
    while (::ftruncate(fd, length) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

int syncToMedium(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// Releasing first leaves the Descriptor empty, so neither its destructor nor a later reset closes
// that number again.
int closeReporting(Descriptor& file)
{
    // Linux closes the descriptor even when close is interrupted: EINTR is no failure, and
    // closing again could close another thread's new descriptor.
    return ::close(file.release()) == 0 || errno == EINTR ? 0 : errno;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    // Device and inode together identify a file, so hard links and different paths to one file
    // compare equal.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool holdsNul(const std::string& path)
{
    return path.find('\0') != std::string::npos;
}

} // namespace tarvimo
