#pragma once

// One part file of a job: opened to append (created when missing), written at its end, closed,
// and put back exactly as it was before the job when the job cannot finish it.

#include "posix_file.h"
#include "source_guard.h"

#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

namespace tarvimo {

// What it takes to put a part back as it was before the job, once it is closed.
struct PartRecord {
    std::u16string path;
    // Where putting it back acts, as the file system takes it: the part path, or for a part
    // path that is a link to nowhere, the file the job created at the link's end.
    std::string bytes;
    bool created = true; // by this job, so putting it back removes it
    off_t earlier = 0;   // its length before the job, which putting it back cuts it to
    // The file the job wrote, as its own descriptor saw it: a path that leads elsewhere by the
    // time the part goes back is left alone.
    dev_t device = 0;
    ino_t inode = 0;
};

// Not an errno: the path no longer leads to the file the job wrote, and was left alone.
inline constexpr int partReplaced = -1;

// Puts a closed part back as it was before the job; 0, partReplaced, or the errno of the
// failure.
int putBack(const PartRecord& part);

// Why a part could not be opened: the detail, and whether the part is the source file itself.
struct PartOpenFailure {
    std::u16string detail;
    bool isSource = false;
};

class PartFile {
public:
    // Opens the part at path for writing at its end, learning whether this job creates it; the
    // failure when it cannot be written, or when it is the source file itself.
    std::optional<PartOpenFailure> open(std::u16string path, const SourceFile& source,
                                        std::u16string_view sourcePath);

    // Writes piece and then tail at the part's end; 0, or the errno of the failure.
    int append(ByteSpan piece, ByteSpan tail);

    // Closes the part, some file systems reporting a full disk only then; 0, or the errno.
    int close();

    // Puts the part, open or closed, back as it was before the job; 0, partReplaced, or the
    // errno.
    int putBack();

    bool isOpen() const { return file_.get() >= 0; }
    const PartRecord& record() const { return record_; }
    // Hands over the record of a part closed for good; the next open() starts a new one.
    PartRecord takeRecord() { return std::move(record_); }

private:
    PartRecord record_;
    Descriptor file_;
    off_t end_ = 0; // where the next bytes go
};

} // namespace tarvimo
