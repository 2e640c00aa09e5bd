// The C library calls the fault tests set hooks on (see fault_hooks.h). These definitions stand
// in for the C library's in the whole test program; it must be built with this file's object
// itself, since an archive member that nothing refers to is left out of the program.

#include "fault_hooks.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tarvimo::testing {

std::string failingFstatPath;
std::function<void()> beforeEachPread;
std::atomic<bool> watchWrites = false;
std::mutex writeFlagsLock;
std::vector<int> writeFlags;
std::function<void(const std::string&)> beforeEachPwritev;
std::atomic<int> syncRequests = 0;

} // namespace tarvimo::testing

using tarvimo::testing::beforeEachPread;
using tarvimo::testing::beforeEachPwritev;
using tarvimo::testing::failingFstatPath;
using tarvimo::testing::syncRequests;
using tarvimo::testing::watchWrites;
using tarvimo::testing::writeFlags;
using tarvimo::testing::writeFlagsLock;

// fstat answers as the library would, but for a descriptor open on failingFstatPath, which gets
// EIO.
extern "C" int fstat(int fd, struct stat* info) noexcept
{
    if (!failingFstatPath.empty()) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
        if (size > 0 && std::string_view(target, std::size_t(size)) == failingFstatPath) {
            errno = EIO;
            return -1;
        }
    }
    return ::fstatat(fd, "", info, AT_EMPTY_PATH);
}

extern "C" ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset)
{
    if (beforeEachPread) {
        beforeEachPread();
    }
    return ::syscall(SYS_pread64, fd, buffer, size, offset);
}

extern "C" ssize_t pwritev(int fd, const iovec* pieces, int count, off_t offset)
{
    if (beforeEachPwritev) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
        beforeEachPwritev(size > 0 ? std::string(target, std::size_t(size)) : std::string());
    }
    if (watchWrites) {
        const int flags = ::fcntl(fd, F_GETFL);
        const std::lock_guard lock(writeFlagsLock);
        writeFlags.push_back(flags);
    }
    return ::syscall(SYS_pwritev, fd, pieces, count, offset, 0);
}

extern "C" int fsync(int fd)
{
    ++syncRequests;
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    ++syncRequests;
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

extern "C" int sync_file_range(int fd, off64_t offset, off64_t bytes, unsigned int flags)
{
    ++syncRequests;
    return static_cast<int>(::syscall(SYS_sync_file_range, fd, offset, bytes, flags));
}
