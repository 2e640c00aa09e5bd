#include "stretch_ring.h"

#include <utility>

namespace tarvimo {

StretchRing::StretchRing(std::size_t slots, std::size_t slotSize) : slotSize_(slotSize)
{
    for (std::size_t slot = 0; slot < slots; ++slot) {
        buffers_.push_back(std::make_unique_for_overwrite<unsigned char[]>(slotSize));
        free_.push_back(slot);
    }
}

std::size_t StretchRing::acquire()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty(); });
    const std::size_t slot = free_.back();
    free_.pop_back();
    return slot;
}

void StretchRing::push(Stretch stretch)
{
    {
        const std::lock_guard lock(mutex_);
        queued_.push_back(std::move(stretch));
    }
    changed_.notify_all();
}

Stretch StretchRing::pop()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return cancelled_ || !queued_.empty(); });
    if (cancelled_) {
        Stretch cancelled;
        cancelled.kind = Stretch::Kind::cancelled;
        return cancelled;
    }
    Stretch stretch = std::move(queued_.front());
    queued_.pop_front();
    return stretch;
}

void StretchRing::cancel()
{
    {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
}

void StretchRing::release(std::size_t slot)
{
    {
        const std::lock_guard lock(mutex_);
        free_.push_back(slot);
    }
    changed_.notify_all();
}

} // namespace tarvimo
