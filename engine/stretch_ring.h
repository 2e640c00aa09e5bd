#pragma once

// The hand-over between the thread that reads and scans the source and the thread that writes
// the parts: a small ring of reading buffers, each passed on with the stretch it holds, in
// order.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvimo {

// One buffer's worth of settled source, or the end of the pass: the text's (end), the source's
// failure, a byte that does not fit the encoding, a stop asked for, or the reading side gone
// (cancelled, which only pop() gives).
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
    StretchRing(std::size_t slots, std::size_t slotSize);

    unsigned char* buffer(std::size_t slot) { return buffers_[slot].get(); }
    std::size_t slotSize() const { return slotSize_; }

    // Waits for a buffer no stretch holds and gives its slot.
    std::size_t acquire();
    // Hands a stretch to the writer, in order.
    void push(Stretch stretch);
    // Waits for the next stretch; a cancelled one once cancel() was called.
    Stretch pop();
    // The reading side leaves early: the writer takes nothing more.
    void cancel();
    // The writer is done with a buffer.
    void release(std::size_t slot);

private:
    std::size_t slotSize_;
    std::vector<std::unique_ptr<unsigned char[]>> buffers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::size_t> free_;
    std::deque<Stretch> queued_;
    bool cancelled_ = false;
};

} // namespace tarvimo
