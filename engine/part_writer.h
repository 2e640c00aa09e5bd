#pragma once

// Writes the stretches of the source that the scan has settled into the part files. The parts
// are shared out between writing lanes by their numbers (with two lanes, odd and even), so that
// two parts are written at once; each lane writes its own parts strictly in order, one open at a
// time: a part ends at each cut, and after the last stretch every part still due gets what is
// left of the text, or nothing but its line end.

#include "engine.h"
#include "part_file.h"
#include "part_flusher.h"
#include "posix_file.h"
#include "stretch_ring.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace tarvimo {

// How the parts of a source are framed: what every part after the first begins with (a UTF-16
// source's byte-order mark) and the line end each part closes with.
struct PartFraming {
    ByteSpan laterPartStart;
    ByteSpan lineEnd;
};

// What every lane of a pass shares: the job's request and checks, and how far the lanes are.
// Two parts are written at once at most, neighbours: part k opens once every part below k - 1
// is finished, so that where the medium fills up the parts that stay are as many as one lane
// would have left, give or take the neighbour that lost the race for the last blocks.
struct PassShared {
    PassShared(const SplitRequest& request, const PartsFolder& folder, SourceGuard& guard,
               PartFraming framing, std::int32_t maxParts, bool mayBeTakenBack,
               std::stop_token stop, SplitProgress* progress, PartFlusher* flusher,
               std::int32_t lanes)
        : request(request), folder(folder), guard(guard), framing(framing), maxParts(maxParts),
          mayBeTakenBack(mayBeTakenBack), stop(std::move(stop)), progress(progress),
          flusher(flusher), unfinished(std::size_t(lanes))
    {
    }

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
    // Where the parts written are counted, unless they are counted once durable by flusher.
    SplitProgress* progress = nullptr;
    // Makes every finished part durable, on a medium a reader pulls; null elsewhere.
    PartFlusher* flusher = nullptr;
    // A part could not be made durable: every lane ends at its next piece.
    std::atomic<bool> syncFailed = false;
    // The lowest part a lane failed at: the lanes go on with the parts below it, which one lane
    // alone would have written, and call off every later one.
    std::atomic<std::int32_t> failedAt = std::numeric_limits<std::int32_t>::max();
    // The highest part a lane has begun on. At a stop the lanes finish the parts below it, whose
    // bytes have all been handed over, and put back the rest: the parts that stay are those one
    // lane would have left.
    std::atomic<std::int32_t> highestBegun = 0;
    // The lanes that have ended; the reading side reads on only while one has not.
    std::atomic<std::int32_t> lanesEnded = 0;
    // Per lane: the lowest of its parts that is not finished, which the others wait on.
    std::vector<std::atomic<std::int32_t>> unfinished;
    std::mutex waiting;
    std::condition_variable moved; // a lane finished a part, or ended, or a stop came
    std::atomic<std::int32_t> lanesWaiting = 0;
    // The lanes take no more stretches (the reading side left and could not say so in order):
    // none may wait on another.
    std::atomic<bool> abandoned = false;

    // Wakes every lane waiting on another, to look at the stop.
    void wakeWaiting()
    {
        const std::lock_guard lock(waiting);
        moved.notify_all();
    }
    struct WakeAtStop {
        PassShared* shared;
        void operator()() const noexcept { shared->wakeWaiting(); }
    };
    std::stop_callback<WakeAtStop> wakeAtStop{stop, WakeAtStop{this}};
};

// One lane: the parts whose numbers are lane + 1, lane + 1 + lanes, … of every stretch.
class PartWriter {
public:
    PartWriter(PassShared& shared, std::int32_t lane, std::int32_t lanes);
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    // Takes the next stretch the reading side handed over, its bytes in buffer: writes this
    // lane's pieces of it, or ends the lane as the stretch says. Leaves the buffer to the
    // caller.
    void take(Stretch& stretch, const unsigned char* buffer);

    // Writes this lane's pieces of source bytes [offset, offset + bytes.size()), the stretch
    // after the one before, a part ending at each cut (increasing source offsets inside or at
    // the end of the stretch); false once the pass has failed.
    bool write(ByteSpan bytes, std::int64_t offset, std::span<const std::int64_t> cuts);

    // After the last stretch: finishes this lane's parts up to partCount; false once the pass
    // has failed.
    bool finish(std::int64_t partCount);

    // Ends the lane on a failure (its detail): the open part is put back; where it cannot go
    // back, the detail says so and the part is counted as one that stayed.
    void fail(std::u16string detail);
    // Ends the lane because another lane failed or the pass stopped: the open part is put back
    // or, where it cannot be, counted as one that stayed.
    void callOff();
    // After an exception while the lane wrote: the other lanes wait on its parts no more.
    void threw() noexcept;

    // A part that could not be put back: where, and why.
    struct Stayed {
        std::u16string path;
        int error = 0;
    };

    // The lowest number of this lane's parts that is not finished: every part of the lane
    // below it is.
    std::int32_t unfinished() const { return nextOwn_; }
    // This lane's failure, when it failed by itself: what to say, and the part it was at.
    const std::u16string& failureDetail() const { return failureDetail_; }
    bool failedHere() const { return failedHere_; }
    // Whether the lane ended at a stop.
    bool stopped() const { return stopped_; }
    // Whether the job's parts must all go back: a part proved to be the source when opened.
    bool takesAllBack() const { return takesAllBack_; }
    std::vector<PartRecord>& finishedParts() { return finished_; }
    std::vector<Stayed>& stayedParts() { return stayed_; }

private:
    bool mine(std::int64_t k) const { return (k - 1) % lanes_ == lane_; }
    // Opens part current_ when none is open; false on failure.
    bool openNext();
    // Appends to the open part, its start first when nothing went before; false on failure.
    bool append(ByteSpan piece, ByteSpan tail);
    // Closes the open part, a finished one; false on failure.
    bool closePart();
    // Whether the lane is to go on: false once the lane ended, the pass failed, or at a stop.
    bool goesOn();
    // Ends the lane at a stop, which every lane then ends at.
    void stop();
    void end();
    void finished(std::int32_t k);
    // Waits until part k may open (see PassShared); false when the lane is to end instead.
    bool mayOpen(std::int32_t k);
    void putBackOpenPart(std::u16string* detail);

    PassShared& shared_;
    std::int32_t lane_, lanes_;
    std::int64_t current_ = 1; // the part the next byte of the source belongs to
    std::int32_t nextOwn_;     // see unfinished()
    PartFile part_;
    bool started_ = false;        // the open part's first bytes are written
    std::int64_t partSource_ = 0; // the source bytes in the open part
    bool ended_ = false;
    bool failedHere_ = false;
    bool stopped_ = false;
    bool takesAllBack_ = false;
    std::vector<PartRecord> finished_; // every part finished, to put them back if need be
    std::vector<Stayed> stayed_;
    std::u16string failureDetail_;
};

// The lanes of one pass and what becomes of their parts once every lane has ended.
class PassWriters {
public:
    // lanes: 1, or 2 where the pass writes on threads of its own. flusher: where the parts are
    // to be durable before the pass completes, what makes them so; null elsewhere.
    PassWriters(const SplitRequest& request, const PartsFolder& folder, SourceGuard& guard,
                const PartFraming& framing, std::int32_t maxParts, bool mayBeTakenBack,
                std::stop_token stop, SplitProgress* progress, PartFlusher* flusher,
                std::int32_t lanes);

    std::int32_t laneCount() const { return std::int32_t(lanes_.size()); }
    PartWriter& lane(std::int32_t i) { return *lanes_[std::size_t(i)]; }

    // Asked by the reading thread, to stop reading for a pass no lane takes any more.
    bool ended() const { return shared_.lanesEnded.load(std::memory_order_acquire) == laneCount(); }

    // Once every lane has ended: when the pass failed or stopped, keeps parts 1..m, the parts
    // finished below the lowest one that is not, and puts back every later one (last first),
    // which the other lane may have finished meanwhile. A pass that went through completes only
    // once its parts are durable, where they are to be. Then says what happened.
    void settle();

    // Ends the pass on the source's failure or an exception (its detail), once no lane runs:
    // the open parts are put back, and the pass settles.
    void abandon(const std::u16string& detail);

    // The lanes will be handed nothing more: none waits on another from now on.
    void stopWaiting();

    // Puts back every part the lanes touched, last first (the source proved to be another
    // encoding, or a part proved to be the source only when it was opened), going on past any
    // that cannot be. Returns what is to be said of every part that stayed, this call's and any
    // that could not go back when the pass failed; empty when none did.
    std::u16string putBackAll();

    // The parts this pass changed that stay so: those kept, and those that could not be put
    // back.
    std::int32_t partsWritten() const { return partsWritten_; }
    const std::u16string& failureDetail() const { return failureDetail_; }
    bool completed() const { return completed_; }

private:
    PassShared shared_;
    std::vector<std::unique_ptr<PartWriter>> lanes_;
    std::int32_t partsWritten_ = 0;
    bool completed_ = false;
    std::u16string failureDetail_;
};

// The threads that write the lanes of a pass while the reading side fills the ring: one thread
// of its own, and the reading thread itself whenever the ring is full, so that both cores write
// and neither waits while there is a part to write. An exception while writing a lane (an
// allocation that fails, say) ends that lane; its buffers are then only given back, and join()
// throws the exception again.
class WritingCrew {
public:
    WritingCrew(StretchRing& ring, PassWriters& writers);
    WritingCrew(const WritingCrew&) = delete;
    WritingCrew& operator=(const WritingCrew&) = delete;
    // When the reading side leaves early (by an exception of its own), the lanes take what was
    // handed over and the thread is waited for, so that the lanes' open parts can then be put
    // back.
    ~WritingCrew();

    // The reading side's wait for a free buffer, writing the lanes meanwhile; its slot.
    std::size_t acquire();

    // Once the pass's last stretch is handed over: writes what is left, waits for the thread,
    // and throws what a lane threw.
    void join();

private:
    void takeOne(std::size_t lane);

    StretchRing& ring_;
    PassWriters& writers_;
    std::vector<std::exception_ptr> errors_; // per lane
    std::thread thread_;
};

} // namespace tarvimo
