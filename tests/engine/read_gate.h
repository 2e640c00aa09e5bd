#pragma once

// Holds each read of a file (or each event of a kind on files) until the test has seen it,
// through fanotify's permission events: a change lands exactly between two reads of the job,
// and nothing depends on timing. Needs CAP_SYS_ADMIN; watching() says whether it holds.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/fanotify.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tarvimo::testing {

class ReadGate {
public:
    // Runs onRead(i) before read i of the file (0 first) goes on; onRead may change the file,
    // but must not read it, and says whether the read is allowed.
    ReadGate(const std::string& path, std::function<bool(int)> onRead)
        : ReadGate(
              path, FAN_ACCESS_PERM,
              [onRead = std::move(onRead)](int read, const std::string&) { return onRead(read); })
    {
    }

    // The same for the events of mask on path (opens of the files in a folder, say, with
    // FAN_OPEN_PERM | FAN_EVENT_ON_CHILD); onEvent learns which file each is for.
    ReadGate(const std::string& path, std::uint64_t mask,
             std::function<bool(int, const std::string&)> onEvent)
        : onRead_(std::move(onEvent))
    {
        group_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK,
                                 O_RDONLY | O_CLOEXEC | O_LARGEFILE);
        if (group_ < 0) {
            whyNot_ = std::string("fanotify_init: ") + std::strerror(errno);
            return;
        }
        if (::fanotify_mark(group_, FAN_MARK_ADD, mask, AT_FDCWD, path.c_str()) != 0) {
            whyNot_ = std::string("fanotify_mark: ") + std::strerror(errno);
            ::close(std::exchange(group_, -1));
            return;
        }
        listener_ = std::thread([this] { answerReads(); });
    }
    ReadGate(const ReadGate&) = delete;
    ReadGate& operator=(const ReadGate&) = delete;
    // Closing the group lets any read still held go on.
    ~ReadGate()
    {
        stop_ = true;
        if (listener_.joinable()) {
            listener_.join();
        }
        if (group_ >= 0) {
            ::close(group_);
        }
    }

    bool watching() const { return group_ >= 0; }
    const std::string& whyNot() const { return whyNot_; }

private:
    void answerReads()
    {
        alignas(fanotify_event_metadata) char buffer[4096];
        int reads = 0;
        while (!stop_) {
            pollfd ready{group_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) {
                continue;
            }
            const ssize_t got = ::read(group_, buffer, sizeof buffer);
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left);
                 event = FAN_EVENT_NEXT(event, left)) {
                std::error_code error;
                const std::string file = std::filesystem::read_symlink(
                                             "/proc/self/fd/" + std::to_string(event->fd), error)
                                             .string();
                const bool allow = onRead_(reads++, file);
                const fanotify_response response{event->fd,
                                                 allow ? __u32{FAN_ALLOW} : __u32{FAN_DENY}};
                const ssize_t ignored = ::write(group_, &response, sizeof response);
                static_cast<void>(ignored);
                if (event->fd >= 0) {
                    ::close(event->fd);
                }
            }
        }
    }

    std::function<bool(int, const std::string&)> onRead_;
    int group_ = -1;
    std::string whyNot_;
    std::atomic<bool> stop_{false};
    std::thread listener_;
};

} // namespace tarvimo::testing
