#pragma once

// The folder a job's parts go to, as the job found it before writing anything: opened once, so
// that every part name is resolved from the same folder, and listed once, so that the job knows
// which names it did not find there.

#include "part_path.h"
#include "posix_file.h"

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace tarvimo {

// One name the folder listed, with what the listing said of it (d_type, d_ino).
struct FolderEntry {
    std::string name;
    unsigned char type = 0;
    ino_t inode = 0;
};

class PartsFolder {
public:
    // Opens the folder of place. A folder that cannot be entered stays unopened: each part is
    // then opened by its whole path, which says why it cannot be.
    explicit PartsFolder(PartsPlace place);

    // Lists the folder. A listing that fails, even halfway, or that a stop ends early, leaves
    // the folder unlisted: nothing is then known of its entries.
    void list(const std::stop_token& stop);

    bool isOpen() const { return folder_.get() >= 0; }
    // Whether every entry was listed.
    bool listed() const { return listed_; }
    const PartsPlace& place() const { return place_; }
    // What fstat said of the opened folder.
    const struct stat& info() const { return info_; }
    // The entries listed, sorted by name, "." and ".." left out; none when not listed.
    const std::vector<FolderEntry>& entries() const { return entries_; }

    // Where the *at calls on part k act: the opened folder and the part's name in it, or, for a
    // folder that could not be opened, the current folder and the part's whole path.
    int at() const;
    std::string partName(std::int32_t k) const;

    // Whether the listing found no entry of exactly this name, that is, none there before the
    // job; false when the folder was not listed.
    bool absentBefore(std::string_view name) const;

private:
    PartsPlace place_;
    Descriptor folder_;
    struct stat info_ {};
    std::vector<FolderEntry> entries_;
    bool listed_ = false;
};

} // namespace tarvimo
