#pragma once

// Writes the stretches the reading side hands over into the part files, strictly in the order of
// their numbers, one part open at a time: a part ends at each cut, and after the last stretch
// every part still due gets what is left of the text, or nothing but its line end. Since every
// part is written by this one writer in order, a job ends at the same part on every run.

#include "engine.h"
#include "part_file.h"
#include "part_flusher.h"
#include "posix_file.h"
#include "stretch_ring.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tarvimo {

// How the parts of a source are framed: what every part after the first begins with (a UTF-16
// source's byte-order mark) and the line end each part closes with.
struct PartFraming {
    ByteSpan laterPartStart;
    ByteSpan lineEnd;
};

// What one pass that writes needs to know besides the stretches.
struct PassPlan {
    const SplitRequest& request;
    const PartsFolder& folder;
    SourceGuard& guard;
    PartFraming framing;
    // The parts the job counted and checked, which the pass never goes beyond (at most
    // partLimit).
    std::int32_t maxParts = 0;
    // Whether the source may yet prove to be in another encoding once parts are written, so
    // that every part of the pass may have to go back.
    bool mayBeTakenBack = false;
    std::stop_token stop;
    // Where the parts written are counted, unless flusher counts them once durable; may be null.
    SplitProgress* progress = nullptr;
    // Makes every finished part durable, on a medium a reader pulls; null elsewhere.
    PartFlusher* flusher = nullptr;
};

class PartWriter {
public:
    explicit PartWriter(PassPlan plan);
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    // Writes what a stretch handed over holds (its bytes in buffer), or ends the pass as it says;
    // nothing once the writer has ended. Leaves the buffer to the caller.
    void write(const Stretch& stretch, const unsigned char* buffer);

    // Ends the pass on the source's failure or an exception (its detail), once nothing else
    // writes: the open part is put back, and the pass concludes.
    void abandon(const std::u16string& detail);

    // Once the writer has ended, or the stretches have run out: when the pass failed or
    // stopped, keeps the parts finished before (parts 1..m) and says why; a pass that went
    // through completes only once its parts are durable, where they are to be.
    void conclude();

    // Puts back every part the pass touched, last first (the source proved to be another
    // encoding, or a part proved to be the source only when it was opened), going on past any
    // that cannot be. Returns what is to be said of every part that stayed, this call's and any
    // that could not go back before; empty when none did.
    std::u16string putBackAll();

    // Also asked by the reading thread, to stop reading for a pass that is over.
    bool ended() const { return ended_.load(std::memory_order_relaxed); }
    // The parts this pass changed that stay so: those kept, and those that could not be put
    // back.
    std::int32_t partsWritten() const { return partsWritten_; }
    const std::u16string& failureDetail() const { return failureDetail_; }
    bool completed() const { return completed_; }

private:
    // A part that could not be put back: where, and why.
    struct Stayed {
        std::u16string path;
        int error = 0;
    };

    // Writes source bytes [offset, offset + bytes.size()), the stretch after the one before, a
    // part ending at each cut (increasing source offsets inside or at the end of the stretch).
    void writeBytes(ByteSpan bytes, std::int64_t offset, std::span<const std::int64_t> cuts);
    // After the last stretch: closes the open part and every one still due up to partCount.
    void closeParts(std::int64_t partCount);
    // Opens part current_ when none is open; false on failure.
    bool openNext();
    // Appends to the open part, its start first when nothing went before; false once the
    // writer has ended.
    bool append(ByteSpan piece, ByteSpan tail);
    // Closes the open part, a finished one, or hands it to the flusher; false on failure.
    bool closePart();
    // Whether to go on to the next piece: false once the writer has ended, or at a stop.
    bool goesOn();
    // Ends the pass on a failure (its detail); the open part goes back, and where it cannot,
    // the detail says so and the part is counted as one that stayed.
    void fail(std::u16string detail);
    // Ends the pass at a stop; the open part goes back as at a failure.
    void stop();
    // After a sync that failed (its detail): the parts from the one it names on go back, last
    // first, as a part whose write failed does; those before it are durable and stay.
    void putBackNotDurable(std::u16string detail);
    void putBackOpenPart(std::u16string* detail);

    PassPlan plan_;
    std::int64_t current_ = 1; // the part the next byte of the source belongs to
    PartFile part_;
    bool started_ = false;        // the open part's first bytes are written
    std::int64_t partSource_ = 0; // the source bytes in the open part
    std::atomic<bool> ended_ = false;
    bool failed_ = false;
    bool stopped_ = false;
    bool syncFailed_ = false;
    bool takesAllBack_ = false;        // a part proved to be the source only when opened
    std::vector<PartRecord> finished_; // every part finished, to put them back if need be
    std::vector<Stayed> stayed_;
    std::int32_t partsWritten_ = 0;
    bool completed_ = false;
    std::u16string failureDetail_;
};

// The writer's side of a pass on a thread of its own, while the reading side fills the ring:
// takes the stretches in order until the last. Once the writer has ended it only gives the
// buffers back, so that the reading side never waits on it. An exception while writing (an
// allocation that fails, say) stops the hand-over; join() throws it again.
class WritingThread {
public:
    WritingThread(StretchRing& ring, PartWriter& writer);
    WritingThread(const WritingThread&) = delete;
    WritingThread& operator=(const WritingThread&) = delete;
    // When the reading side leaves early (by an exception of its own), what it handed over is
    // written first, as at the end of the text, so that the outcome does not hang on how far
    // the writing had come; the writer's open part can then be put back.
    ~WritingThread();

    // Waits for the thread once the pass's last stretch is handed over; throws what it threw.
    void join();

private:
    StretchRing& ring_;
    std::exception_ptr error_;
    std::thread thread_;
};

} // namespace tarvimo
