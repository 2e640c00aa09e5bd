#pragma once

// Writes the stretches of the source that the scan has settled into the part files, strictly in
// order, one part open at a time: a part ends at each cut, and after the last stretch every part
// still due gets what is left of the text, or nothing but its line end.

#include "engine.h"
#include "part_file.h"
#include "posix_file.h"
#include "stretch_ring.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <span>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace tarvimo {

// How the parts of a source are framed: what every part after the first begins with (a UTF-16
// source's byte-order mark) and the line end each part closes with.
struct PartFraming {
    ByteSpan laterPartStart;
    ByteSpan lineEnd;
};

class PartWriter {
public:
    // maxParts: the parts the job counted and checked, which the pass never goes beyond (at
    // most partLimit). mayBeTakenBack: whether the source may yet prove to be in another
    // encoding once parts are written, so that every part of the pass may have to go back.
    // A stop asked for through stop ends the pass before the next piece, as a failure.
    // progress, when given, has the source bytes of every piece written added to its done.
    PartWriter(const SplitRequest& request, const PartsFolder& folder, SourceGuard& guard,
               PartFraming framing, std::int32_t maxParts, bool mayBeTakenBack,
               std::stop_token stop, SplitProgress* progress = nullptr);

    // Takes the next stretch the reading side handed over, its bytes in buffer: writes them,
    // or ends the pass as the stretch says. Leaves the buffer to the caller.
    void take(Stretch& stretch, const unsigned char* buffer);

    // Writes source bytes [offset, offset + bytes.size()), the stretch after the one before,
    // ending a part at each cut (increasing source offsets inside or at the end of the
    // stretch); false once a part has failed, which is then put back as it was.
    bool write(ByteSpan bytes, std::int64_t offset, std::span<const std::int64_t> cuts);

    // After the last stretch: finishes the open part and any others up to partCount; false
    // once a part has failed.
    bool finish(std::int64_t partCount);

    // Ends the pass on the source's failure or a stop (its detail): the open part is put back.
    void abandon(std::u16string detail);

    // Puts back every part this writer touched, last first (the source proved to be another
    // encoding, or a part proved to be the source only when it was opened), going on past any
    // that cannot be. Returns what is to be said of every part that stayed, this call's and
    // any that could not go back when the pass failed; empty when none did.
    std::u16string putBackAll();

    // Also asked by the reading thread, to stop reading for a writer that has failed.
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    // The parts this writer changed that stay so: those finished, and those that could not be
    // put back.
    std::int32_t partsWritten() const
    {
        return static_cast<std::int32_t>(finished_.size() + stayed_.size());
    }
    const std::u16string& failureDetail() const { return failureDetail_; }

private:
    // Opens the next part when none is open; false on failure.
    bool openNext();
    // Appends to the open part, its start first when nothing went before; false on failure.
    bool append(ByteSpan piece, ByteSpan tail);
    // Closes the open part, a finished one; false on failure.
    bool closePart();
    // Ends the pass with this detail, putting the part in hand back; where it cannot go back,
    // the detail says so and the part is counted as one that stayed.
    void fail(std::u16string detail);

    // A part that could not be put back: where, and why.
    struct Stayed {
        std::u16string path;
        int error = 0;
    };

    const SplitRequest& request_;
    const PartsFolder& folder_;
    SourceGuard& guard_;
    PartFraming framing_;
    std::int32_t maxParts_;
    bool mayBeTakenBack_;
    std::stop_token stop_;
    SplitProgress* progress_;
    PartFile part_;
    bool started_ = false;             // the open part's first bytes are written
    std::vector<PartRecord> finished_; // every part finished, to put them all back if need be
    std::vector<Stayed> stayed_;
    std::atomic<bool> failed_ = false;
    std::u16string failureDetail_;
};

// The writer's side of a pass on a thread of its own, while the reading side fills the ring: takes
// the stretches in order until the pass ends. An exception while writing (an allocation that
// fails, say) ends the writing; the thread then only gives the buffers back until the end, and
// join() throws the exception again.
class WritingThread {
public:
    WritingThread(StretchRing& ring, PartWriter& writer);
    WritingThread(const WritingThread&) = delete;
    WritingThread& operator=(const WritingThread&) = delete;
    // When the reading side leaves early (by an exception of its own), the thread takes nothing
    // more and is waited for, so that the writer's open part can then be put back.
    ~WritingThread();

    // Waits for the thread once the pass's last stretch is handed over; throws what it threw.
    void join();

private:
    void takeAll(PartWriter& writer);

    StretchRing& ring_;
    std::exception_ptr error_;
    std::thread thread_;
};

} // namespace tarvimo
