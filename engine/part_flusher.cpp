#include "part_flusher.h"

#include "engine_limits.h"
#include "file_failure.h"
#include "text_conv.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarvimo {

PartFlusher::PartFlusher(int folder, std::u16string folderPath, std::stop_token stop,
                         SplitProgress* progress)
    : folder_(folder), folderPath_(std::move(folderPath)), stop_(std::move(stop)),
      progress_(progress)
{
    thread_ = std::thread([this] { syncInOrder(); });
}

PartFlusher::~PartFlusher()
{
    {
        const std::lock_guard lock(lock_);
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool PartFlusher::add(Descriptor part, std::u16string path, std::int64_t sourceBytes,
                      std::int64_t partBytes, std::string entryFolder)
{
    // Not every file system has it, and its failures say nothing the fsync will not: ignored.
    ::sync_file_range(part.get(), 0, 0, SYNC_FILE_RANGE_WRITE);

    std::unique_lock lock(lock_);
    if (!roomFor(partBytes)) {
        ++waitingAdds_;
        changed_.wait(lock, stop_, [&] { return roomFor(partBytes) || failure_.has_value(); });
        --waitingAdds_;
    }
    if (failure_ || stop_.stop_requested()) {
        return false;
    }
    if (!entryFolder.empty() &&
        std::find(entryFolders_.begin(), entryFolders_.end(), entryFolder) == entryFolders_.end()) {
        entryFolders_.push_back(std::move(entryFolder));
    }
    queue_.push_back(Handed{std::move(part), std::move(path), sourceBytes, partBytes});
    ++aheadParts_;
    aheadBytes_ += partBytes;
    anyHanded_ = true;
    changed_.notify_all();
    return true;
}

bool PartFlusher::roomFor(std::int64_t partBytes) const
{
    return aheadParts_ == 0 ||
           (aheadParts_ < flushAheadParts && aheadBytes_ + partBytes <= flushAheadBytes);
}

void PartFlusher::syncInOrder()
{
    std::unique_lock lock(lock_);
    for (;;) {
        changed_.wait(lock, stop_, [this] { return closing_ || !queue_.empty(); });
        if (closing_ || failure_ || stop_.stop_requested()) {
            break;
        }
        Handed next = std::move(queue_.front());
        queue_.pop_front();
        syncing_ = true;
        lock.unlock();

        FileOperation operation = FileOperation::syncPart;
        int error = syncToMedium(next.part.get());
        if (const int closing = closeReporting(next.part); closing != 0 && error == 0) {
            operation = FileOperation::closePart;
            error = closing;
        }

        lock.lock();
        syncing_ = false;
        --aheadParts_;
        aheadBytes_ -= next.partBytes;
        if (error != 0) {
            failure_ = fileFailureDetail(operation, next.path, error);
            // The parts after it will never be synced: their descriptors are let go now, so
            // that the job can put them back without a volume keeping them open.
            queue_.clear();
            aheadParts_ = 0;
            aheadBytes_ = 0;
        } else {
            ++durable_;
            if (progress_ != nullptr) {
                progress_->done.fetch_add(next.sourceBytes, std::memory_order_relaxed);
            }
        }
        changed_.notify_all();
    }
}

std::optional<std::u16string> PartFlusher::complete()
{
    {
        std::unique_lock lock(lock_);
        changed_.wait(lock, stop_, [this] { return aheadParts_ == 0 || failure_.has_value(); });
        if (!failure_ && stop_.stop_requested()) {
            // The sync under way may still fail, which says more than the stop.
            changed_.wait(lock, [this] { return !syncing_; });
            return failure_ ? failure_ : stoppedDetail(durable_);
        }
        if (failure_ || !anyHanded_) {
            return failure_;
        }
    }
    if (folder_ < 0) {
        return std::nullopt;
    }
    for (const std::string& entries : entryFolders_) {
        // Named as the user would reach it: from the output folder, unless it is absolute.
        const std::u16string path =
            entries.starts_with('/') ? fromUtf8(entries) : folderPath_ + u'/' + fromUtf8(entries);
        if (std::optional<std::u16string> failure = syncFolder(entries.c_str(), path)) {
            return failure;
        }
    }
    return syncFolder(".", folderPath_);
}

std::optional<std::u16string> PartFlusher::syncFolder(const char* name,
                                                      const std::u16string& path) const
{
    const Descriptor entries(::openat(folder_, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (entries.get() < 0) {
        // A folder the user may write into but not read (mode 0333) cannot be opened to be
        // synced; its parts are durable, which is what can be done there.
        if (errno == EACCES || errno == EPERM) {
            return std::nullopt;
        }
        return fileFailureDetail(FileOperation::syncFolder, path, errno);
    }
    const int error = syncToMedium(entries.get());
    // File systems that cannot sync a folder say EINVAL: their names reach the medium with the
    // files or as the system sees fit, and nothing more can be done.
    if (error == 0 || error == EINVAL) {
        return std::nullopt;
    }
    return fileFailureDetail(FileOperation::syncFolder, path, error);
}

bool PartFlusher::failed() const
{
    const std::lock_guard lock(lock_);
    return failure_.has_value();
}

std::int32_t PartFlusher::durableParts() const
{
    const std::lock_guard lock(lock_);
    return durable_;
}

std::int32_t PartFlusher::waitingAdds() const
{
    const std::lock_guard lock(lock_);
    return waitingAdds_;
}

} // namespace tarvimo
