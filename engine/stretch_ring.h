#pragma once

// The hand-over between the thread that reads and scans the source and the threads that write
// the parts: a small ring of reading buffers, each passed on with the stretch it holds, in
// order, to every writing thread; a buffer is read into again once each of them is done with
// it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvimo {

// One buffer's worth of settled source, or the end of the pass: the text's (end), the source's
// failure, a byte that does not fit the encoding, a stop asked for, or the reading side gone
// (cancelled: by an exception of its own).
struct Stretch {
    enum class Kind { bytes, end, sourceFailed, illFormed, stopped, cancelled };
    Kind kind = Kind::bytes;
    std::size_t slot = 0;           // the buffer holding the bytes
    std::int64_t offset = 0;        // where they begin in the source
    std::size_t size = 0;           // how many are settled
    std::vector<std::int64_t> cuts; // the cuts that fall in them or at their end
    std::int64_t partCount = 0;     // at the end: how many parts the text makes
    std::u16string detail;          // when the source failed
};

class StretchRing {
public:
    // lanes: how many lanes take every stretch. Each lane takes its stretches in order, held by
    // one thread at a time, whichever has time for it.
    StretchRing(std::size_t slotCount, std::size_t slotSize, std::size_t lanes = 1);

    unsigned char* buffer(std::size_t slot) { return buffers_[slot].get(); }
    std::size_t slotSize() const { return slotSize_; }

    // Waits for a buffer no stretch holds and gives its slot.
    std::size_t acquire();

    // The reading side's wait for a buffer: the slot of a free one (lane empty) or, while there
    // is none, a lane with a stretch waiting that no thread holds, now held by the caller.
    struct Turn {
        std::size_t slot = 0;
        std::optional<std::size_t> lane;
    };
    Turn acquireOrClaim();

    // Hands a stretch to every lane, in order.
    void push(Stretch stretch);

    // A lane with a stretch waiting that no thread holds, now held by the caller. With wait,
    // waits for one, and gives none once every lane has taken its last stretch or the ring
    // was cancelled.
    std::optional<std::size_t> claim(bool wait);
    // The next stretch of a lane the caller holds.
    Stretch take(std::size_t lane);
    // Lets go of a lane the caller holds; ended: it took its last stretch.
    void letGo(std::size_t lane, bool ended);

    // The reading side leaves early: the lanes take nothing more.
    void cancel();
    // A lane is done with a buffer, which is free once every lane is.
    void release(std::size_t slot);

private:
    std::optional<std::size_t> claimable();

    std::size_t slotSize_;
    std::vector<std::unique_ptr<unsigned char[]>> buffers_;
    std::mutex mutex_;
    // Woken only when someone waits: a wake-up costs more than the hand-over itself.
    std::condition_variable readerTurn_, writerTurn_;
    bool readerWaits_ = false;
    std::size_t writersWaiting_ = 0;
    std::vector<std::size_t> free_;
    std::vector<std::size_t> holders_;        // per slot: the lanes yet to release it
    std::vector<std::deque<Stretch>> queued_; // per lane
    std::vector<char> held_;                  // per lane: whether a thread holds it
    std::size_t lanesEnded_ = 0;
    bool cancelled_ = false;
};

} // namespace tarvimo
