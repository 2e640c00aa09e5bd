#pragma once

// The few POSIX file calls the job makes, each retried on EINTR and reporting errno.

#include <cstddef>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

namespace tarvimo {

using ByteSpan = std::span<const unsigned char>;

// Closes the descriptor it holds when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~Descriptor() { reset(-1); }

    int get() const { return fd_; }
    // Takes charge of fd, closing the one held before.
    void reset(int fd);
    // Gives up the descriptor without closing it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Reads up to size bytes at offset, stopping early only at the end of the file; the count
// read, or -1 with errno set.
ssize_t readFully(int fd, unsigned char* buffer, std::size_t size, off_t offset);

// Reads up to size bytes from where the file stands, as one read does; the count read, or -1
// with errno set.
ssize_t readOnce(int fd, unsigned char* buffer, std::size_t size);

// Writes all of first and then all of second at offset; 0, or the errno of the failure.
int writeFully(int fd, ByteSpan first, ByteSpan second, off_t offset);

// Cuts an open file back to length; 0, or the errno of the failure.
int truncateTo(int fd, off_t length);

// Waits until what was written to the file, and its size, is on its medium; 0, or the errno of
// the failure.
int syncToMedium(int fd);

// Closes the descriptor held, which some file systems report a failed write-back at; 0, or the
// errno of the failure.
int closeReporting(Descriptor& file);

// Whether two results of stat name one file, whatever paths led to them.
bool sameFile(const struct stat& a, const struct stat& b);

// Whether a path holds a NUL, which would end it early on its way to the file system.
bool holdsNul(const std::string& path);

} // namespace tarvimo
