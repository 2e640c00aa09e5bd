#pragma once

// One part file of a job: opened to append (created when missing), written at its end, closed,
// and put back exactly as it was before the job when the job cannot finish it, but only while
// it is still the file the job left, as the job left it.

#include "file_failure.h"
#include "parts_folder.h"
#include "posix_file.h"
#include "source_guard.h"

#include <array>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

namespace tarvimo {

// What it takes to put a part back as it was before the job, and to know it is still the file
// the job left.
struct PartRecord {
    std::u16string path; // as the user is told of it
    std::int32_t number = 0;
    // Where putting it back acts, as the *at calls take it: the job's folder and the part's
    // name, or for a part path that is a link to nowhere, the file the job created at the
    // link's end.
    int folder = AT_FDCWD;
    std::string name;
    bool created = true; // by this job, so putting it back removes it
    off_t earlier = 0;   // its length before the job, which putting it back cuts it to
    off_t end = 0;       // its length where the job's writing ended
    // The file the job wrote, as its own descriptor saw it; unknown (identified false) for a
    // part the job created in a pass that cannot be taken back, where the look would cost
    // every part a system call for a put-back that only a source linked in mid-job asks for.
    // Such a part is then known by its length and bytes, after it has been moved aside.
    bool identified = false;
    dev_t device = 0;
    ino_t inode = 0;
    // The first and last bytes the job wrote, to tell the part from one rewritten in place.
    static constexpr std::size_t edge = 8;
    std::array<unsigned char, edge> head{};
    std::array<unsigned char, edge> tail{};
    std::uint8_t headSize = 0;
    std::uint8_t tailSize = 0;
};

// Puts a closed part back as it was before the job; 0, partReplaced, or the errno of the
// failure. A part the job created is first moved aside, so that what is removed is the file
// that was checked.
int putBack(const PartRecord& part);

// Why a part could not be opened: the detail, and whether the part is the source file itself
// or a stop came while the job was telling.
struct PartOpenFailure {
    std::u16string detail;
    bool isSource = false;
    bool stopped = false;
    // A file the failed open made, which could not be removed: why (an errno or partReplaced),
    // or 0.
    int leftBehind = 0;
};

class PartFile {
public:
    // Opens part k of folder for writing at its end, learning whether this job creates it (path:
    // its path as the user is told of it); the failure when it cannot be written, or when it is
    // the source file itself. A file already there is told from the source before it is opened
    // for writing, and the opened descriptor must be that file.
    // identify: whether a part this call creates is to be identified too (see PartRecord).
    std::optional<PartOpenFailure> open(std::u16string path, const PartsFolder& folder,
                                        std::int32_t k, SourceGuard& guard,
                                        std::u16string_view sourcePath, bool identify);

    // Writes piece and then tail at the part's end; 0, or the errno of the failure.
    int append(ByteSpan piece, ByteSpan tail);

    // Closes the part, some file systems reporting a full disk only then; 0, or the errno. The
    // part stays this file's until retire() or putBack().
    int close();

    // Hands the open descriptor of a finished part over (to be made durable, then closed);
    // the part stays this file's until retire() or putBack().
    Descriptor handOver() { return std::move(file_); }

    // Puts the part, open or closed, back as it was before the job; 0, partReplaced, or the
    // errno.
    int putBack();

    // Whether a part is in hand: opened, and neither handed over nor put back.
    bool isActive() const { return active_; }
    bool isOpen() const { return file_.get() >= 0; }
    const PartRecord& record() const { return record_; }
    // Lets go of a part closed or handed over for good, giving its record.
    PartRecord retire();

private:
    std::optional<PartOpenFailure> openExisting(SourceGuard& guard, std::u16string_view sourcePath);
    std::optional<PartOpenFailure> adopt(int fd, bool identify);
    // Removes the empty file a create that failed halfway left at the part's name; where it
    // stays, failure says why.
    void removeHalfMade(PartOpenFailure& failure);
    void remember(ByteSpan bytes);

    PartRecord record_;
    Descriptor file_;
    bool active_ = false;
    bool readable_ = true; // opened for reading too, so that putting back can check its bytes
    off_t reach_ = 0;      // how far the write in progress may have gone
};

} // namespace tarvimo
