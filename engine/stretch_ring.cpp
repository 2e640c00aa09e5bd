#include "stretch_ring.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tarvimo {

StretchRing::StretchRing(std::size_t slotCount, std::size_t slotSize)
    : slotSize_(slotSize), given_(slotCount), order_(slotCount)
{
    buffers_.reserve(slotCount);
    empty_.reserve(slotCount);
    for (std::size_t slot = 0; slot < slotCount; ++slot) {
        buffers_.push_back(std::make_unique_for_overwrite<unsigned char[]>(slotSize));
        // Taken from the back: the first buffers first, as the cache still holds them.
        empty_.push_back(slotCount - 1 - slot);
    }
}

std::optional<std::size_t> StretchRing::emptySlot()
{
    std::unique_lock lock(mutex_);
    readerWaits_ = true;
    readerTurn_.wait(lock, [this] { return !empty_.empty() || stopped_; });
    readerWaits_ = false;
    if (stopped_) {
        return std::nullopt;
    }
    const std::size_t slot = empty_.back();
    empty_.pop_back();
    return slot;
}

void StretchRing::give(Stretch&& stretch) noexcept
{
    std::unique_lock lock(mutex_);
    if (stopped_) {
        return;
    }
    const std::size_t slot = stretch.slot;
    given_[slot] = std::move(stretch);
    order_[(first_ + waiting_) % order_.size()] = slot;
    ++waiting_;
    const bool wake = writerWaits_;
    lock.unlock();
    if (wake) {
        writerTurn_.notify_one();
    }
}

void StretchRing::finish(Stretch&& last) noexcept
{
    std::unique_lock lock(mutex_);
    if (stopped_) {
        return;
    }
    last_.emplace(std::move(last));
    const bool wake = writerWaits_;
    lock.unlock();
    if (wake) {
        writerTurn_.notify_one();
    }
}

std::optional<Stretch> StretchRing::take()
{
    std::unique_lock lock(mutex_);
    if (waiting_ == 0 && !last_ && !lastTaken_ && readerWaits_ && !empty_.empty()) {
        readerTurn_.notify_one();
    }
    writerWaits_ = true;
    writerTurn_.wait(
        lock, [this] { return waiting_ > 0 || last_.has_value() || lastTaken_ || stopped_; });
    writerWaits_ = false;
    if (stopped_) {
        return std::nullopt;
    }
    if (waiting_ > 0) {
        const std::size_t slot = order_[first_];
        first_ = (first_ + 1) % order_.size();
        --waiting_;
        return std::move(given_[slot]);
    }
    // The end is handed over once; every take after it gives nothing.
    std::optional<Stretch> last;
    last.swap(last_);
    lastTaken_ = true;
    return last;
}

void StretchRing::giveBack(std::size_t slot) noexcept
{
    std::unique_lock lock(mutex_);
    // Never more than the slots: reserved at the start, so that this cannot allocate.
    empty_.push_back(slot);
    // A reading side that waits for the writing one is woken once half the buffers are free,
    // not for each: it then reads several in one turn, and the two threads trade places a few
    // times a megabyte instead of at every buffer. The writing side wakes it too before it
    // waits itself, so that neither waits on the other.
    const bool wake = readerWaits_ && empty_.size() >= (buffers_.size() + 1) / 2;
    lock.unlock();
    if (wake) {
        readerTurn_.notify_one();
    }
}

void StretchRing::stop() noexcept
{
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    readerTurn_.notify_all();
    writerTurn_.notify_all();
}

} // namespace tarvimo
