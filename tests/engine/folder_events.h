#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace tarvimo::testing {

// Events on the files of one folder: lets a test wait for the job to have written or closed a
// part, without a clock.
class FolderEvents {
public:
    explicit FolderEvents(const std::string& folder)
        : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE) < 0) {
            throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
        }
    }
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;
    ~FolderEvents() { ::close(fd_); }

    // Waits until one of mask has happened to the file name (events from before the call
    // count); false when nothing came for a minute, which only a broken job makes happen.
    bool waitFor(const std::string& name, std::uint32_t mask)
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 60'000) <= 0) {
                return false;
            }
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & mask) != 0 && event->len > 0 && name == event->name) {
                    return true;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
};

} // namespace tarvimo::testing
