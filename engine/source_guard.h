#pragma once

// Writing into the very file being split would destroy it, whatever path leads there.

#include "parts_folder.h"
#include "source_file.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tarvimo {

// What the guard found a file to be; stopped when a stop came before it could tell.
enum class Identity { other, source, stopped };

// The lowest part that leads to the source, if any; or the guard was stopped first.
struct GuardAnswer {
    std::optional<std::int32_t> part;
    bool stopped = false;
};

// Tells the source from other files for one job, answering each question about one file once.
class SourceGuard {
public:
    SourceGuard(const SourceFile& source, std::stop_token stop);

    // Whether the file found at name (relative to folder, as *at calls take it), of which
    // stat said candidate, is the source. One device and inode is the same file anywhere. On
    // volumes whose drivers keep an inode number a file's own (ext4, xfs, btrfs, tmpfs…),
    // nothing else is: a copy with the source's time is another file. Where a driver makes
    // inode numbers up (FUSE drivers, FAT, exFAT, NTFS, network shares: each spelling of a name
    // or each mount may get its own), a regular file with the source's length, modification
    // time (to the nanosecond on the source's volume, to two seconds through another mount)
    // and bytes is taken to be the source, which is safe for an exact copy; the bytes are
    // compared once per file a job, stopping when asked. May be asked from several writing
    // threads at once.
    Identity identify(const struct stat& candidate, int folder, const std::string& name);

    // The lowest part number from 1 to maxParts whose part path leads to the source, as the
    // file system resolves it (another letter case on a case-insensitive volume, an 8.3 alias,
    // "./", "//", "..", a symbolic link to the folder or the file, a hard link). The folder's
    // listing, when it is whole, is looked at first: a part path that leads anywhere leads to
    // one of its entries, so a folder none of whose entries is the source holds no part path
    // that is. Links are
    // followed only where their names could be a part's, so that a link into a mount that does
    // not answer holds no job up.
    GuardAnswer partThatIsSource(const PartsFolder& folder, std::int32_t maxParts);

private:
    // Whether the volume of device keeps inode numbers, learnt once a job from the source's
    // descriptor, the folder itself (name empty) or the file at name in it.
    bool keepsInodeNumbers(dev_t device, int folder, const std::string& name);
    Identity holdsTheSourcesBytes(int folder, const std::string& name);
    // Whether an entry of the listing may be the source; stopped, as identify().
    Identity entryIdentity(const PartsFolder& folder, const FolderEntry& entry);

    const SourceFile& source_;
    std::stop_token stop_;
    std::mutex mutex_; // the answers kept, which every writing thread asks
    std::vector<std::pair<dev_t, bool>> volumes_; // whether each device keeps inode numbers
    std::map<std::pair<dev_t, ino_t>, Identity> compared_;
};

} // namespace tarvimo
