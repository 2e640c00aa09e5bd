#pragma once

// Makes the parts a job finished durable on their medium, behind the writing: each part's
// write-back starts as it is handed over, and a thread of the flusher's own waits for the parts
// to reach the medium one by one, in the order handed over (the order of their numbers), so that
// the job can say it is done only once a reader may pull the medium out, and so that where a
// sync fails every part before the one it names is on the medium.

#include "engine.h"
#include "posix_file.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tarvimo {

class PartFlusher {
public:
    // folder: the parts' folder (an O_PATH descriptor will do), which the caller keeps open
    // until complete returns; its list of names is made durable at the end, when any part was
    // handed over and folder is not negative. folderPath names it in a failure.
    // progress: when given, each part's sourceBytes are added to progress->done once the part
    // is durable.
    PartFlusher(int folder, std::u16string folderPath, std::stop_token stop,
                SplitProgress* progress);
    PartFlusher(const PartFlusher&) = delete;
    PartFlusher& operator=(const PartFlusher&) = delete;
    // Waits for the one part being synced at most, and closes every descriptor handed over.
    ~PartFlusher();

    // Takes a finished part: its descriptor (the flusher closes it), its path as the user is told
    // of it, the source bytes it holds (for progress), how many bytes the job wrote to it, and
    // for a part created at the end of a link into another folder, that folder (as openat takes
    // it from the parts' folder), whose list of names is then made durable too. Starts the
    // part's write-back at once, then waits until it may be handed over without more than
    // flushAheadParts parts or flushAheadBytes bytes handed over and not yet durable (a part
    // larger than the bytes bound goes alone). May be called from several threads at once.
    // Returns false once a sync has failed or a stop came, the part then closed unsynced: the
    // caller ends its pass.
    bool add(Descriptor part, std::u16string path, std::int64_t sourceBytes, std::int64_t partBytes,
             std::string entryFolder = {});

    // Once a sync has failed, the parts handed over after that one are closed unsynced.
    // Called once, after the last add: waits until every part handed over is durable (synced,
    // then closed, which may report too), then syncs the folders once. nullopt when all is
    // durable; otherwise the failure's detail in Chinese: the first part whose sync or close
    // failed (EIO, ENODEV, ENOSPC… from a pulled stick), the lowest one not known to be durable,
    // or the folder. A stop is honoured at once, waiting for the one sync under way at most;
    // the detail then is stoppedDetail(n), n the parts made durable, the first n handed over.
    std::optional<std::u16string> complete();

    // Whether a sync has failed; any thread may ask.
    bool failed() const;

    // How many parts are durable: the first ones handed over, up to the one a failed sync
    // names.
    std::int32_t durableParts() const;

    // How many add calls wait now for parts to become durable: a display may say that the job
    // waits for the medium.
    std::int32_t waitingAdds() const;

private:
    struct Handed {
        Descriptor part;
        std::u16string path;
        std::int64_t sourceBytes = 0;
        std::int64_t partBytes = 0;
    };

    void syncInOrder();
    // Whether a part of partBytes may join those handed over and not yet durable.
    bool roomFor(std::int64_t partBytes) const;
    std::optional<std::u16string> syncFolder(const char* name, const std::u16string& path) const;

    const int folder_;
    const std::u16string folderPath_;
    const std::stop_token stop_;
    SplitProgress* const progress_;

    mutable std::mutex lock_;
    std::condition_variable_any changed_;
    // Handed over and not yet durable, the one being synced first.
    std::deque<Handed> queue_;
    // Handed over and not yet durable: those queued and the one being synced.
    std::int32_t aheadParts_ = 0;
    std::int64_t aheadBytes_ = 0;
    bool syncing_ = false;
    bool closing_ = false;
    bool anyHanded_ = false;
    std::int32_t durable_ = 0;
    std::int32_t waitingAdds_ = 0;
    std::vector<std::string> entryFolders_; // besides the parts' own, each once
    std::optional<std::u16string> failure_;

    std::thread thread_;
};

} // namespace tarvimo
