#include "part_writer.h"

#include "file_failure.h"
#include "part_path.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tarvimo {

namespace {

// Lowers (or raises) an atomic to value unless it is below (above) it already.
void lowerTo(std::atomic<std::int32_t>& atomic, std::int32_t value)
{
    std::int32_t now = atomic.load();
    while (value < now && !atomic.compare_exchange_weak(now, value)) {
    }
}

void raiseTo(std::atomic<std::int32_t>& atomic, std::int32_t value)
{
    std::int32_t now = atomic.load();
    while (value > now && !atomic.compare_exchange_weak(now, value)) {
    }
}

// Part records, last first: the order parts go back in.
void lastFirst(std::vector<PartRecord*>& records)
{
    std::sort(records.begin(), records.end(),
              [](const PartRecord* a, const PartRecord* b) { return a->number > b->number; });
}

} // namespace

PartWriter::PartWriter(PassShared& shared, std::int32_t lane, std::int32_t lanes)
    : shared_(shared), lane_(lane), lanes_(lanes), nextOwn_(lane + 1)
{
    shared_.unfinished[std::size_t(lane)].store(nextOwn_, std::memory_order_relaxed);
}

void PartWriter::take(Stretch& stretch, const unsigned char* buffer)
{
    if (ended_) {
        return;
    }
    switch (stretch.kind) {
    case Stretch::Kind::bytes:
        write({buffer, stretch.size}, stretch.offset, stretch.cuts);
        return;
    case Stretch::Kind::end:
        finish(stretch.partCount);
        return;
    case Stretch::Kind::sourceFailed:
        // Every lane has had every byte before the failure by now.
        fail(stretch.detail);
        return;
    case Stretch::Kind::stopped:
        stop();
        return;
    case Stretch::Kind::illFormed:
    case Stretch::Kind::cancelled:
        // The job decides what becomes of the parts: put back, or kept.
        return;
    }
}

void PartWriter::putBackOpenPart(std::u16string* detail)
{
    if (!part_.isActive()) {
        return;
    }
    if (const int error = part_.putBack()) {
        if (detail != nullptr) {
            *detail += notRestoredNote(error);
        }
        stayed_.push_back({part_.record().path, error});
    }
}

void PartWriter::fail(std::u16string detail)
{
    if (ended_) {
        return;
    }
    putBackOpenPart(&detail);
    failedHere_ = true;
    failureDetail_ = std::move(detail);
    lowerTo(shared_.failedAt, static_cast<std::int32_t>(current_));
    end();
}

void PartWriter::callOff()
{
    if (ended_) {
        return;
    }
    putBackOpenPart(nullptr);
    end();
}

void PartWriter::stop()
{
    stopped_ = true;
    callOff();
}

void PartWriter::threw() noexcept
{
    // As at a failure of this lane: the other lanes call off every part from the one it was at
    // and stop waiting on its parts; the lane itself is left to abandon(), which puts its open
    // part back and says why.
    lowerTo(shared_.failedAt, static_cast<std::int32_t>(current_));
    shared_.wakeWaiting();
}

void PartWriter::end()
{
    ended_ = true;
    shared_.lanesEnded.fetch_add(1, std::memory_order_release);
    shared_.wakeWaiting();
}

void PartWriter::finished(std::int32_t k)
{
    nextOwn_ = k;
    // Sequentially consistent with the count of lanes waiting: a lane that counts itself in
    // before this store sees the store when it looks again under the lock.
    shared_.unfinished[std::size_t(lane_)].store(k);
    if (shared_.lanesWaiting.load() > 0) {
        shared_.wakeWaiting();
    }
}

bool PartWriter::goesOn()
{
    if (ended_) {
        return false;
    }
    if (current_ > shared_.failedAt.load(std::memory_order_relaxed) ||
        shared_.abandoned.load(std::memory_order_relaxed) ||
        shared_.syncFailed.load(std::memory_order_relaxed)) {
        callOff();
        return false;
    }
    // Before every piece, so that a slow medium holds a stop up by one write at most, and a
    // lane behind by the rest of a part the other lane's writing has passed.
    if (shared_.stop.stop_requested() && current_ >= shared_.highestBegun.load()) {
        stop();
        return false;
    }
    return true;
}

bool PartWriter::mayOpen(std::int32_t k)
{
    const auto opens = [&] {
        for (std::int32_t lane = 0; lane < lanes_; ++lane) {
            // Sequentially consistent, paired with the count of lanes waiting.
            if (lane != lane_ && shared_.unfinished[std::size_t(lane)].load() < k - lanes_ + 1) {
                return false;
            }
        }
        return true;
    };
    const auto givesUp = [&] {
        return shared_.stop.stop_requested() || k > shared_.failedAt.load() ||
               shared_.abandoned.load();
    };
    if (!opens()) {
        std::unique_lock lock(shared_.waiting);
        // The other lane wakes this one when it finishes a part or ends.
        ++shared_.lanesWaiting;
        shared_.moved.wait(lock, [&] { return opens() || givesUp(); });
        --shared_.lanesWaiting;
    }
    // Once a stop has come, no part is begun that a lane behind would then have to finish.
    if (!shared_.stop.stop_requested()) {
        raiseTo(shared_.highestBegun, k);
    }
    return goesOn();
}

bool PartWriter::openNext()
{
    if (part_.isActive()) {
        return true;
    }
    // A source changed since it was counted may come out longer; a part number past the count
    // was never checked against the source, nor may it pass the part limit.
    if (current_ > shared_.maxParts) {
        fail(sourceChangedDetail(shared_.request.sourcePath, shared_.maxParts));
        return false;
    }
    const auto k = static_cast<std::int32_t>(current_);
    if (!mayOpen(k)) {
        return false;
    }
    const SplitRequest& request = shared_.request;
    if (std::optional<PartOpenFailure> failure =
            part_.open(partPath(request.outputFolder, request.baseName, k), shared_.folder, k,
                       shared_.guard, request.sourcePath, shared_.mayBeTakenBack)) {
        if (failure->leftBehind != 0) {
            stayed_.push_back({part_.record().path, failure->leftBehind});
        }
        if (failure->stopped) {
            stop();
            return false;
        }
        // The guard before the job missed it (the path changed since, say): no part of this
        // job may stay, so that a job whose parts include the source writes nothing.
        takesAllBack_ = failure->isSource;
        fail(std::move(failure->detail));
        return false;
    }
    started_ = false;
    partSource_ = 0;
    return true;
}

bool PartWriter::append(ByteSpan piece, ByteSpan tail)
{
    if (!goesOn() || !openNext()) {
        return false;
    }
    if (!started_) {
        if (current_ > 1 && !shared_.framing.laterPartStart.empty()) {
            if (const int error = part_.append(shared_.framing.laterPartStart, {})) {
                fail(fileFailureDetail(FileOperation::writePart, part_.record().path, error));
                return false;
            }
        }
        started_ = true;
    }
    if (const int error = part_.append(piece, tail)) {
        fail(fileFailureDetail(FileOperation::writePart, part_.record().path, error));
        return false;
    }
    partSource_ += std::int64_t(piece.size());
    if (shared_.progress != nullptr && shared_.flusher == nullptr) {
        shared_.progress->done.fetch_add(std::int64_t(piece.size()), std::memory_order_relaxed);
    }
    return true;
}

bool PartWriter::closePart()
{
    // Where the part is to be durable, the flusher closes it once it is, and says why if it
    // cannot be; elsewhere it is closed here, some file systems reporting a full disk only then.
    Descriptor file;
    if (shared_.flusher != nullptr) {
        file = part_.handOver();
    } else if (const int error = part_.close()) {
        // The part is not finished, so it goes back as it was.
        fail(fileFailureDetail(FileOperation::closePart, part_.record().path, error));
        return false;
    }
    // Recorded before it is let go: where the record cannot be kept, the part is still in hand
    // and goes back.
    finished_.push_back(part_.record());
    part_.takeRecord();
    finished(nextOwn_ + lanes_);
    if (shared_.flusher == nullptr) {
        return true;
    }
    const PartRecord& record = finished_.back();
    if (!shared_.flusher->add(std::move(file), record.path, partSource_,
                              record.end - record.earlier)) {
        stopped_ = shared_.stop.stop_requested();
        if (!stopped_) {
            shared_.syncFailed = true;
        }
        end();
        return false;
    }
    return true;
}

bool PartWriter::write(ByteSpan bytes, std::int64_t offset, std::span<const std::int64_t> cuts)
{
    std::int64_t from = offset;
    for (const std::int64_t cut : cuts) {
        if (mine(current_)) {
            const ByteSpan piece =
                bytes.subspan(std::size_t(from - offset), std::size_t(cut - from));
            if (!append(piece, shared_.framing.lineEnd) || !closePart()) {
                return false;
            }
        }
        ++current_;
        from = cut;
    }
    const std::int64_t end = offset + std::int64_t(bytes.size());
    if (from != end && mine(current_)) {
        return append(bytes.subspan(std::size_t(from - offset)), {});
    }
    return !ended_;
}

bool PartWriter::finish(std::int64_t partCount)
{
    for (; current_ <= partCount; ++current_) {
        if (mine(current_) && (!append({}, shared_.framing.lineEnd) || !closePart())) {
            return false;
        }
    }
    // The lane is done; a part past the count cannot come.
    finished(std::max<std::int32_t>(nextOwn_, std::int32_t(partCount) + 1));
    end();
    return true;
}

PassWriters::PassWriters(const SplitRequest& request, const PartsFolder& folder, SourceGuard& guard,
                         const PartFraming& framing, std::int32_t maxParts, bool mayBeTakenBack,
                         std::stop_token stop, SplitProgress* progress, PartFlusher* flusher,
                         std::int32_t lanes)
    : shared_(request, folder, guard, framing, maxParts, mayBeTakenBack, std::move(stop), progress,
              flusher, lanes)
{
    for (std::int32_t lane = 0; lane < lanes; ++lane) {
        lanes_.push_back(std::make_unique<PartWriter>(shared_, lane, lanes));
    }
}

void PassWriters::settle()
{
    const PartWriter* failing = nullptr;
    bool stopped = false;
    bool takeAllBack = false;
    std::int32_t lowest = shared_.maxParts + 1;
    for (const auto& lane : lanes_) {
        lowest = std::min(lowest, lane->unfinished());
        stopped = stopped || lane->stopped();
        takeAllBack = takeAllBack || lane->takesAllBack();
        if (lane->failedHere() &&
            (failing == nullptr || lane->unfinished() < failing->unfinished())) {
            failing = lane.get();
        }
    }
    const bool syncFailed = shared_.syncFailed.load();
    if (failing == nullptr && !stopped && !syncFailed) {
        partsWritten_ = 0;
        for (const auto& lane : lanes_) {
            partsWritten_ +=
                std::int32_t(lane->finishedParts().size() + lane->stayedParts().size());
        }
        completed_ = true;
        if (shared_.flusher != nullptr) {
            // Every part is written and stays, durable or not: a medium that fails now is
            // likely gone, and a stop keeps what is finished.
            if (std::optional<std::u16string> detail = shared_.flusher->finish()) {
                completed_ = false;
                failureDetail_ = shared_.stop.stop_requested() && !shared_.flusher->failed()
                                     ? stoppedDetail(partsWritten_)
                                     : std::move(*detail);
            }
        }
        return;
    }
    if (takeAllBack) {
        // What the lane that met the source says: every part goes back because of it.
        for (const auto& lane : lanes_) {
            if (lane->takesAllBack()) {
                failing = lane.get();
                break;
            }
        }
        std::u16string detail = failing->failureDetail();
        detail += putBackAll();
        failureDetail_ = std::move(detail);
        return;
    }
    // Parts 1..kept are whole; a later one another lane finished goes back, last first.
    const std::int32_t kept = lowest - 1;
    std::vector<PartRecord*> later;
    for (const auto& lane : lanes_) {
        for (PartRecord& part : lane->finishedParts()) {
            if (part.number > kept) {
                later.push_back(&part);
            }
        }
    }
    lastFirst(later);
    std::u16string detail;
    if (failing != nullptr) {
        detail = failing->failureDetail();
    } else if (syncFailed) {
        detail = shared_.flusher->finish().value_or(std::u16string());
    } else {
        detail = stoppedDetail(kept);
    }
    std::int32_t stayed = 0;
    for (const auto& lane : lanes_) {
        stayed += std::int32_t(lane->stayedParts().size());
        if (lane.get() != failing) {
            for (const PartWriter::Stayed& part : lane->stayedParts()) {
                detail += notPutBackDetail(part.path, part.error);
            }
        }
    }
    for (PartRecord* part : later) {
        if (const int error = putBack(*part)) {
            detail += notPutBackDetail(part->path, error);
            ++stayed;
        }
    }
    partsWritten_ = kept + stayed;
    failureDetail_ = std::move(detail);
}

void PassWriters::stopWaiting()
{
    shared_.abandoned = true;
    shared_.wakeWaiting();
}

void PassWriters::abandon(const std::u16string& detail)
{
    for (const auto& lane : lanes_) {
        lane->fail(detail);
    }
    settle();
}

std::u16string PassWriters::putBackAll()
{
    std::vector<PartRecord*> parts;
    for (const auto& lane : lanes_) {
        lane->callOff();
        for (PartRecord& part : lane->finishedParts()) {
            parts.push_back(&part);
        }
    }
    lastFirst(parts);
    std::vector<PartWriter::Stayed> stayed;
    for (const auto& lane : lanes_) {
        stayed.insert(stayed.end(), lane->stayedParts().begin(), lane->stayedParts().end());
        lane->stayedParts().clear();
    }
    for (PartRecord* part : parts) {
        if (const int error = putBack(*part)) {
            stayed.push_back({part->path, error});
        }
    }
    for (const auto& lane : lanes_) {
        lane->finishedParts().clear();
    }
    std::u16string said;
    for (const PartWriter::Stayed& part : stayed) {
        said += notPutBackDetail(part.path, part.error);
    }
    partsWritten_ = std::int32_t(stayed.size());
    return said;
}

WritingCrew::WritingCrew(StretchRing& ring, PassWriters& writers)
    : ring_(ring), writers_(writers), errors_(std::size_t(writers.laneCount())), thread_([this] {
          while (const std::optional<std::size_t> lane = ring_.claim(true)) {
              takeOne(*lane);
          }
      })
{
}

WritingCrew::~WritingCrew()
{
    if (!thread_.joinable()) {
        return;
    }
    // The stretches handed over are written first, as at a stop, so that the parts whose bytes
    // were all read are finished; the lanes' open parts are then put back by the job.
    try {
        Stretch gone;
        gone.kind = Stretch::Kind::cancelled;
        ring_.push(std::move(gone));
    } catch (...) {
        writers_.stopWaiting();
        ring_.cancel();
    }
    // The lanes wait on each other's parts: both threads write until nothing is left.
    while (const std::optional<std::size_t> lane = ring_.claim(false)) {
        takeOne(*lane);
    }
    thread_.join();
}

std::size_t WritingCrew::acquire()
{
    for (;;) {
        const StretchRing::Turn turn = ring_.acquireOrClaim();
        if (!turn.lane) {
            return turn.slot;
        }
        takeOne(*turn.lane);
    }
}

void WritingCrew::join()
{
    while (const std::optional<std::size_t> lane = ring_.claim(false)) {
        takeOne(*lane);
    }
    thread_.join();
    for (const std::exception_ptr& error : errors_) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
}

void WritingCrew::takeOne(std::size_t lane)
{
    Stretch stretch = ring_.take(lane);
    std::exception_ptr& error = errors_[lane];
    if (!error) {
        try {
            writers_.lane(std::int32_t(lane)).take(stretch, ring_.buffer(stretch.slot));
        } catch (...) {
            error = std::current_exception();
            writers_.lane(std::int32_t(lane)).threw();
        }
    }
    const bool ended = stretch.kind != Stretch::Kind::bytes;
    if (!ended) {
        ring_.release(stretch.slot);
    }
    ring_.letGo(lane, ended);
}

} // namespace tarvimo
