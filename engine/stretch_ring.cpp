#include "stretch_ring.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tarvimo {

StretchRing::StretchRing(std::size_t slotCount, std::size_t slotSize, std::size_t lanes)
    : slotSize_(slotSize), holders_(slotCount, 0), queued_(lanes), held_(lanes, 0)
{
    for (std::size_t slot = 0; slot < slotCount; ++slot) {
        buffers_.push_back(std::make_unique_for_overwrite<unsigned char[]>(slotSize));
        free_.push_back(slot);
    }
}

std::size_t StretchRing::acquire()
{
    std::unique_lock lock(mutex_);
    while (free_.empty()) {
        readerWaits_ = true;
        readerTurn_.wait(lock);
    }
    readerWaits_ = false;
    const std::size_t slot = free_.back();
    free_.pop_back();
    return slot;
}

std::optional<std::size_t> StretchRing::claimable()
{
    // The lane furthest behind: it holds the most buffers, and the other lane may be waiting
    // for its parts.
    std::optional<std::size_t> behind;
    for (std::size_t lane = 0; lane < queued_.size(); ++lane) {
        if (held_[lane] == 0 && !queued_[lane].empty() &&
            (!behind || queued_[lane].size() > queued_[*behind].size())) {
            behind = lane;
        }
    }
    if (behind) {
        held_[*behind] = 1;
    }
    return behind;
}

StretchRing::Turn StretchRing::acquireOrClaim()
{
    std::unique_lock lock(mutex_);
    Turn turn;
    const auto ready = [&] {
        if (!free_.empty()) {
            turn.slot = free_.back();
            free_.pop_back();
            return true;
        }
        turn.lane = claimable();
        return turn.lane.has_value();
    };
    if (!ready()) {
        readerWaits_ = true;
        readerTurn_.wait(lock, ready);
        readerWaits_ = false;
    }
    return turn;
}

void StretchRing::push(Stretch stretch)
{
    {
        const std::lock_guard lock(mutex_);
        if (stretch.kind == Stretch::Kind::bytes) {
            holders_[stretch.slot] = queued_.size();
        }
        for (std::size_t lane = 1; lane < queued_.size(); ++lane) {
            queued_[lane].push_back(stretch);
        }
        queued_.front().push_back(std::move(stretch));
        if (writersWaiting_ == 0) {
            return;
        }
    }
    writerTurn_.notify_all();
}

std::optional<std::size_t> StretchRing::claim(bool wait)
{
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> lane;
    const auto ready = [&] {
        lane = cancelled_ ? std::nullopt : claimable();
        return lane || cancelled_ || lanesEnded_ == queued_.size();
    };
    if (!ready() && wait) {
        ++writersWaiting_;
        writerTurn_.wait(lock, ready);
        --writersWaiting_;
    }
    return lane;
}

Stretch StretchRing::take(std::size_t lane)
{
    const std::lock_guard lock(mutex_);
    Stretch stretch = std::move(queued_[lane].front());
    queued_[lane].pop_front();
    return stretch;
}

void StretchRing::letGo(std::size_t lane, bool ended)
{
    {
        const std::lock_guard lock(mutex_);
        held_[lane] = 0;
        if (ended) {
            ++lanesEnded_;
        }
        const bool waiting = !queued_[lane].empty() || lanesEnded_ == queued_.size();
        if (!waiting || (writersWaiting_ == 0 && !readerWaits_)) {
            return;
        }
    }
    writerTurn_.notify_all();
    readerTurn_.notify_one();
}

void StretchRing::cancel()
{
    {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    writerTurn_.notify_all();
}

void StretchRing::release(std::size_t slot)
{
    {
        const std::lock_guard lock(mutex_);
        // A buffer no lane was handed (a pass that only counts) has no holders.
        if (holders_[slot] > 1) {
            --holders_[slot];
            return;
        }
        holders_[slot] = 0;
        free_.push_back(slot);
        if (!readerWaits_) {
            return;
        }
    }
    readerTurn_.notify_one();
}

} // namespace tarvimo
