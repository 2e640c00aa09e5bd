#pragma once

// The hand-over between the thread that reads and scans the source and the thread that writes
// the parts: a small ring of reading buffers, each given to the writing side with the stretch it
// holds, taken there in the order given, and given back to be read into again. Nothing in it
// allocates once it is made, so that either side can always say it is leaving.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvimo {

// One buffer's worth of scanned source, or the end of the pass: the text's (end), the source's
// failure, a source too damaged to be UTF-8 (notUtf8), a stop asked for, or the reading side gone
// (cancelled: by an exception of its own).
struct Stretch {
    enum class Kind { bytes, end, sourceFailed, notUtf8, stopped, cancelled };
    Kind kind = Kind::bytes;
    std::size_t slot = 0;           // the buffer holding the bytes
    std::int64_t offset = 0;        // where they begin in the source
    std::size_t size = 0;           // how many the scan has placed (whole characters)
    std::vector<std::int64_t> cuts; // the cuts that fall in them or at their end
    std::int64_t partCount = 0;     // at the end: how many parts the text makes
    std::u16string detail;          // when the source failed
};

class StretchRing {
public:
    StretchRing(std::size_t slotCount, std::size_t slotSize);

    unsigned char* buffer(std::size_t slot) { return buffers_[slot].get(); }
    std::size_t slotSize() const { return slotSize_; }
    std::size_t slotCount() const { return buffers_.size(); }

    // The reading side. Waits for a buffer that no stretch holds and gives its slot; nothing once
    // the hand-over has stopped.
    std::optional<std::size_t> emptySlot();
    // Gives the stretch held in buffer stretch.slot (kind bytes), after every one given before.
    void give(Stretch&& stretch) noexcept;
    // Gives the stretch that ends the pass (any kind but bytes), after every one given before;
    // the reading side gives nothing after it.
    void finish(Stretch&& last) noexcept;

    // The writing side. Waits for the next stretch, in the order given; nothing once the last
    // one has been taken, or once the hand-over has stopped.
    std::optional<Stretch> take();
    // The buffer of a stretch taken may be read into again.
    void giveBack(std::size_t slot) noexcept;

    // Either side leaves without going on (on an exception): every wait ends, and nothing is
    // taken or given from now on.
    void stop() noexcept;

private:
    std::size_t slotSize_;
    std::vector<std::unique_ptr<unsigned char[]>> buffers_;
    std::mutex mutex_;
    // Woken only when someone waits: a wake-up costs more than the hand-over itself.
    std::condition_variable readerTurn_, writerTurn_;
    bool readerWaits_ = false;
    bool writerWaits_ = false;
    std::vector<std::size_t> empty_; // slots no stretch holds
    std::vector<Stretch> given_;     // per slot: the stretch given in it
    std::vector<std::size_t> order_; // the slots given and not yet taken, from first_ on
    std::size_t first_ = 0;          // in order_, as a ring
    std::size_t waiting_ = 0;        // how many of order_ are given and not yet taken
    std::optional<Stretch> last_;    // the stretch that ends the pass, given and not yet taken
    bool lastTaken_ = false;
    bool stopped_ = false;
};

} // namespace tarvimo
