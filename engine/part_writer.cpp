#include "part_writer.h"

#include "file_failure.h"
#include "part_path.h"

#include <algorithm>
#include <utility>

namespace tarvimo {

PartWriter::PartWriter(const SplitRequest& request, const PartsFolder& folder, SourceGuard& guard,
                       PartFraming framing, std::int32_t maxParts, bool mayBeTakenBack,
                       std::stop_token stop, SplitProgress* progress)
    : request_(request), folder_(folder), guard_(guard), framing_(framing), maxParts_(maxParts),
      mayBeTakenBack_(mayBeTakenBack), stop_(std::move(stop)), progress_(progress)
{
}

void PartWriter::take(Stretch& stretch, const unsigned char* buffer)
{
    if (failed()) {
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
        abandon(std::move(stretch.detail));
        return;
    case Stretch::Kind::stopped:
        abandon(stoppedDetail(std::int32_t(finished_.size())));
        return;
    case Stretch::Kind::illFormed:
    case Stretch::Kind::cancelled:
        // The job decides what becomes of the parts: put back, or kept.
        return;
    }
}

void PartWriter::fail(std::u16string detail)
{
    if (part_.isActive()) {
        if (const int error = part_.putBack()) {
            detail += notRestoredNote(error);
            stayed_.push_back({part_.record().path, error});
        }
    }
    failed_ = true;
    failureDetail_ = std::move(detail);
}

bool PartWriter::openNext()
{
    if (part_.isActive()) {
        return true;
    }
    // A source changed since it was counted may come out longer; a part number past the count
    // was never checked against the source, nor may it pass the part limit.
    const auto finished = std::int32_t(finished_.size());
    if (finished >= maxParts_) {
        fail(sourceChangedDetail(request_.sourcePath, maxParts_));
        return false;
    }
    const std::int32_t k = finished + 1;
    if (std::optional<PartOpenFailure> failure =
            part_.open(partPath(request_.outputFolder, request_.baseName, k), folder_, k, guard_,
                       request_.sourcePath, mayBeTakenBack_)) {
        if (failure->leftBehind != 0) {
            stayed_.push_back({part_.record().path, failure->leftBehind});
        }
        if (failure->stopped) {
            fail(stoppedDetail(finished));
            return false;
        }
        std::u16string detail = std::move(failure->detail);
        // The guard before the job missed it (the path changed since, say): no part of this
        // job may stay, so that a job whose parts include the source writes nothing.
        if (failure->isSource) {
            detail += putBackAll();
        }
        fail(std::move(detail));
        return false;
    }
    started_ = false;
    return true;
}

bool PartWriter::append(ByteSpan piece, ByteSpan tail)
{
    // Before every piece, so that a slow medium holds a stop up by one write at most.
    if (stop_.stop_requested()) {
        fail(stoppedDetail(std::int32_t(finished_.size())));
        return false;
    }
    if (!openNext()) {
        return false;
    }
    if (!started_) {
        if (!finished_.empty() && !framing_.laterPartStart.empty()) {
            if (const int error = part_.append(framing_.laterPartStart, {})) {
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
    if (progress_ != nullptr) {
        progress_->done.fetch_add(std::int64_t(piece.size()), std::memory_order_relaxed);
    }
    return true;
}

bool PartWriter::closePart()
{
    if (const int error = part_.close()) {
        // The part is not finished, so it goes back as it was.
        fail(fileFailureDetail(FileOperation::closePart, part_.record().path, error));
        return false;
    }
    finished_.push_back(part_.takeRecord());
    return true;
}

bool PartWriter::write(ByteSpan bytes, std::int64_t offset, std::span<const std::int64_t> cuts)
{
    std::int64_t from = offset;
    for (const std::int64_t cut : cuts) {
        if (failed_) {
            return false;
        }
        const ByteSpan piece = bytes.subspan(std::size_t(from - offset), std::size_t(cut - from));
        if (!append(piece, framing_.lineEnd) || !closePart()) {
            return false;
        }
        from = cut;
    }
    const std::int64_t end = offset + std::int64_t(bytes.size());
    if (failed_) {
        return false;
    }
    return from == end || append(bytes.subspan(std::size_t(from - offset)), {});
}

bool PartWriter::finish(std::int64_t partCount)
{
    while (!failed_ && std::int64_t(finished_.size()) < partCount) {
        if (!append({}, framing_.lineEnd) || !closePart()) {
            return false;
        }
    }
    return !failed_;
}

void PartWriter::abandon(std::u16string detail)
{
    fail(std::move(detail));
}

std::u16string PartWriter::putBackAll()
{
    if (part_.isActive()) {
        if (const int error = part_.putBack()) {
            stayed_.push_back({part_.record().path, error});
        }
    }
    for (auto part = finished_.rbegin(); part != finished_.rend(); ++part) {
        if (const int error = putBack(*part)) {
            stayed_.push_back({part->path, error});
        }
    }
    finished_.clear();
    std::u16string said;
    for (const Stayed& part : stayed_) {
        said += notPutBackDetail(part.path, part.error);
    }
    return said;
}

WritingThread::WritingThread(StretchRing& ring, PartWriter& writer)
    : ring_(ring), thread_([this, &writer] { takeAll(writer); })
{
}

WritingThread::~WritingThread()
{
    if (thread_.joinable()) {
        ring_.cancel();
        thread_.join();
    }
}

void WritingThread::join()
{
    thread_.join();
    if (error_) {
        std::rethrow_exception(error_);
    }
}

void WritingThread::takeAll(PartWriter& writer)
{
    for (;;) {
        Stretch stretch = ring_.pop();
        if (!error_) {
            try {
                writer.take(stretch, ring_.buffer(stretch.slot));
            } catch (...) {
                error_ = std::current_exception();
            }
        }
        if (stretch.kind != Stretch::Kind::bytes) {
            return;
        }
        ring_.release(stretch.slot);
    }
}

} // namespace tarvimo
