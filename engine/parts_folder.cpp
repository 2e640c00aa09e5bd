/*
 * Opens a job's output folder once as an O_PATH descriptor and lists its names once, sorted. When
 * the open or fstat fails, the folder stays unopened and part names fall back to whole paths from
 * the current folder. A listing that fails or is stopped leaves it unlisted, so absentBefore
 * answers false.
 */
#include "parts_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <stop_token>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarvimo {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

PartsFolder::PartsFolder(PartsPlace place) : place_(std::move(place))
{
    folder_.reset(::open(place_.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The descriptor is dropped when fstat fails, so isOpen() is never true with info_ unfilled.
    if (folder_.get() >= 0 && ::fstat(folder_.get(), &info_) != 0) {
        folder_.reset(-1);
    }
}

void PartsFolder::list(const std::stop_token& stop)
{
    if (!isOpen()) {
        return;
    }
    // An O_PATH descriptor cannot be read, so listing needs a readable descriptor on the same
    // folder, reached through "." from it.
    const int listing = ::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return;
    }
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing));
    // fdopendir takes charge of listing only when it succeeds; on failure it is closed here.
    if (!dir) {
        ::close(listing);
        return;
    }
    for (;;) {
        if (stop.stop_requested()) {
            entries_.clear();
            return;
        }
        // Only errno tells the end of the folder from a listing that failed on the way, which
        // must not pass for the whole folder.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                entries_.clear();
                return;
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        entries_.push_back({std::string(name), entry->d_type, entry->d_ino});
    }
    // Sorting lets absentBefore search by halves, and listed_ is set only after readdir reached
    // the end without error.
    std::sort(entries_.begin(), entries_.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    listed_ = true;
}

int PartsFolder::at() const
{
    return isOpen() ? folder_.get() : AT_FDCWD;
}

std::string PartsFolder::partName(std::int32_t k) const
{
    return isOpen() ? tarvimo::partName(place_.stem, k) : tarvimo::partName(place_.prefix, k);
}

bool PartsFolder::absentBefore(std::string_view name) const
{
    if (!listed_) {
        return false;
    }
    // This finds the first entry not less than name. With entries "a" and "c", a lookup of "b"
    // lands on "c", which differs, so "b" counts as absent.
    const auto found = std::lower_bound(
        entries_.begin(), entries_.end(), name,
        [](const FolderEntry& entry, std::string_view key) { return entry.name < key; });
    return found == entries_.end() || found->name != name;
}

} // namespace tarvimo
