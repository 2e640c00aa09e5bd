#include "part_writer.h"

#include "file_failure.h"
#include "part_path.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tarvimo {

namespace {

// The folder whose list of names a part created at the end of a link into another folder
// joins, as the *at calls take it from the parts' folder; empty for a part named in the parts'
// folder itself, whose list the flusher makes durable anyway.
std::string entryFolderOf(const PartRecord& record)
{
    if (!record.created) {
        return {};
    }
    const std::size_t slash = record.name.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : record.name.substr(0, slash);
}

} // namespace

PartWriter::PartWriter(PassPlan plan) : plan_(std::move(plan)) {}

void PartWriter::write(const Stretch& stretch, const unsigned char* buffer)
{
    if (ended()) {
        return;
    }
    switch (stretch.kind) {
    case Stretch::Kind::bytes:
        writeBytes({buffer, stretch.size}, stretch.offset, stretch.cuts);
        return;
    case Stretch::Kind::end:
        closeParts(stretch.partCount);
        return;
    case Stretch::Kind::sourceFailed:
        fail(stretch.detail);
        return;
    case Stretch::Kind::stopped:
        stop();
        return;
    case Stretch::Kind::notUtf8:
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
    if (ended()) {
        return;
    }
    putBackOpenPart(&detail);
    failed_ = true;
    failureDetail_ = std::move(detail);
    ended_ = true;
}

void PartWriter::stop()
{
    if (ended()) {
        return;
    }
    putBackOpenPart(nullptr);
    stopped_ = true;
    ended_ = true;
}

bool PartWriter::goesOn()
{
    if (ended()) {
        return false;
    }
    // Before every piece, so that a slow medium holds a stop up by one write at most.
    if (plan_.stop.stop_requested()) {
        stop();
        return false;
    }
    return true;
}

bool PartWriter::openNext()
{
    if (part_.isActive()) {
        return true;
    }
    // A source changed since it was counted may come out longer; a part number past the count
    // was never checked against the source, nor may it pass the part limit.
    if (current_ > plan_.maxParts) {
        fail(sourceChangedDetail(plan_.request.sourcePath, plan_.maxParts));
        return false;
    }
    const auto k = static_cast<std::int32_t>(current_);
    const SplitRequest& request = plan_.request;
    if (std::optional<PartOpenFailure> failure =
            part_.open(partPath(request.outputFolder, request.baseName, k), plan_.folder, k,
                       plan_.guard, request.sourcePath, plan_.mayBeTakenBack)) {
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
        if (current_ > 1 && !plan_.framing.laterPartStart.empty()) {
            if (const int error = part_.append(plan_.framing.laterPartStart, {})) {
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
    if (plan_.progress != nullptr && plan_.flusher == nullptr) {
        plan_.progress->done.fetch_add(std::int64_t(piece.size()), std::memory_order_relaxed);
    }
    return true;
}

bool PartWriter::closePart()
{
    // Recorded before it is let go: where the record cannot be kept, the part is still in hand
    // and goes back.
    finished_.push_back(part_.record());
    if (plan_.flusher == nullptr) {
        // Some file systems report a full disk only at the close.
        if (const int error = part_.close()) {
            finished_.pop_back();
            // The part is not finished, so it goes back as it was.
            fail(fileFailureDetail(FileOperation::closePart, part_.record().path, error));
            return false;
        }
        part_.retire();
        return true;
    }
    // Where the part is to be durable, the flusher closes it once it is, and says why if it
    // cannot be.
    Descriptor file = part_.handOver();
    part_.retire();
    const PartRecord& record = finished_.back();
    if (!plan_.flusher->add(std::move(file), record.path, partSource_, record.end - record.earlier,
                            entryFolderOf(record))) {
        // The part is finished and stays; the pass ends here.
        stopped_ = plan_.stop.stop_requested() && !plan_.flusher->failed();
        syncFailed_ = !stopped_;
        ended_ = true;
        return false;
    }
    return true;
}

void PartWriter::writeBytes(ByteSpan bytes, std::int64_t offset, std::span<const std::int64_t> cuts)
{
    std::int64_t from = offset;
    for (const std::int64_t cut : cuts) {
        const ByteSpan piece = bytes.subspan(std::size_t(from - offset), std::size_t(cut - from));
        if (!append(piece, plan_.framing.lineEnd) || !closePart()) {
            return;
        }
        ++current_;
        from = cut;
    }
    const std::int64_t end = offset + std::int64_t(bytes.size());
    if (from != end) {
        append(bytes.subspan(std::size_t(from - offset)), {});
    }
}

void PartWriter::closeParts(std::int64_t partCount)
{
    for (; current_ <= partCount; ++current_) {
        if (!append({}, plan_.framing.lineEnd) || !closePart()) {
            return;
        }
    }
    ended_ = true;
}

void PartWriter::conclude()
{
    ended_ = true;
    completed_ = false;
    if (takesAllBack_) {
        std::u16string detail = failureDetail_;
        detail += putBackAll();
        failureDetail_ = std::move(detail);
        return;
    }
    const auto kept = std::int32_t(finished_.size());
    partsWritten_ = kept + std::int32_t(stayed_.size());
    if (failed_) {
        // The parts kept are made durable as after a pass that went through, so that they are
        // whole once the medium is pulled; a sync that fails there names a lower part than the
        // failure the writing met, and so says what stays.
        if (plan_.flusher != nullptr) {
            std::optional<std::u16string> syncing = plan_.flusher->complete();
            if (syncing && plan_.flusher->failed()) {
                putBackNotDurable(std::move(*syncing));
            }
        }
        // Otherwise the detail says already what became of the part in hand.
        return;
    }
    if (syncFailed_) {
        putBackNotDurable(plan_.flusher->complete().value_or(unexpectedErrorDetail()));
        return;
    }
    if (stopped_) {
        std::u16string detail = stoppedDetail(kept);
        for (const Stayed& part : stayed_) {
            detail += notPutBackDetail(part.path, part.error);
        }
        failureDetail_ = std::move(detail);
        return;
    }
    completed_ = true;
    if (plan_.flusher != nullptr) {
        // Every part is written and stays, durable or not: a medium that fails now is likely
        // gone, and a stop keeps what is finished.
        if (std::optional<std::u16string> detail = plan_.flusher->complete()) {
            completed_ = false;
            if (plan_.flusher->failed()) {
                putBackNotDurable(std::move(*detail));
            } else {
                failureDetail_ =
                    plan_.stop.stop_requested() ? stoppedDetail(partsWritten_) : std::move(*detail);
            }
        }
    }
}

void PartWriter::putBackNotDurable(std::u16string detail)
{
    completed_ = false;
    // However far the writing had gone on meanwhile, what stays is the same: the parts synced.
    const std::int32_t durable = plan_.flusher->durableParts();
    for (const Stayed& part : stayed_) {
        detail += notPutBackDetail(part.path, part.error);
    }
    while (!finished_.empty() && finished_.back().number > durable) {
        if (const int error = tarvimo::putBack(finished_.back())) {
            detail += notPutBackDetail(finished_.back().path, error);
            stayed_.push_back({finished_.back().path, error});
        }
        finished_.pop_back();
    }
    partsWritten_ = std::int32_t(finished_.size() + stayed_.size());
    failureDetail_ = std::move(detail);
}

void PartWriter::abandon(const std::u16string& detail)
{
    if (!ended()) {
        fail(detail);
    } else if (!failed_ && !stopped_ && !syncFailed_ && !takesAllBack_) {
        // Every part was written, but the job did not come to its end: it says so, and the
        // parts stay.
        failed_ = true;
        failureDetail_ = detail;
    }
    conclude();
}

std::u16string PartWriter::putBackAll()
{
    ended_ = true;
    putBackOpenPart(nullptr);
    // Last first, so that a part put back never lies below one that stays.
    for (auto part = finished_.rbegin(); part != finished_.rend(); ++part) {
        if (const int error = tarvimo::putBack(*part)) {
            stayed_.push_back({part->path, error});
        }
    }
    finished_.clear();
    std::u16string said;
    for (const Stayed& part : stayed_) {
        said += notPutBackDetail(part.path, part.error);
    }
    partsWritten_ = std::int32_t(stayed_.size());
    return said;
}

WritingThread::WritingThread(StretchRing& ring, PartWriter& writer)
    : ring_(ring), thread_([this, &writer] {
          try {
              while (std::optional<Stretch> stretch = ring_.take()) {
                  writer.write(*stretch, ring_.buffer(stretch->slot));
                  if (stretch->kind != Stretch::Kind::bytes) {
                      return;
                  }
                  ring_.giveBack(stretch->slot);
              }
          } catch (...) {
              error_ = std::current_exception();
              ring_.stop();
          }
      })
{
}

WritingThread::~WritingThread()
{
    if (!thread_.joinable()) {
        return;
    }
    Stretch gone;
    gone.kind = Stretch::Kind::cancelled;
    ring_.finish(std::move(gone));
    thread_.join();
}

void WritingThread::join()
{
    thread_.join();
    if (error_) {
        std::rethrow_exception(error_);
    }
}

} // namespace tarvimo
