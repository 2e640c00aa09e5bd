// One split job from start to end: opens the source, checks the request against the folder
// before anything is written, then makes one or two passes over the source. A pass that writes
// reads and scans on the calling thread while one writing thread writes the parts in order
// (part_writer.h) from a small ring of buffers (stretch_ring.h); a UTF-8 pass whose source proves
// too damaged to be UTF-8 has its parts put back and the source is cut again as GB18030. Where the
// parts are to be durable, a flusher (part_flusher.h) syncs them behind the writing.

#include "cut_scanner.h"
#include "engine.h"
#include "engine_limits.h"
#include "file_failure.h"
#include "part_flusher.h"
#include "part_name_limit.h"
#include "part_path.h"
#include "part_writer.h"
#include "parts_folder.h"
#include "posix_file.h"
#include "pullable_medium.h"
#include "source_file.h"
#include "source_guard.h"
#include "source_reading.h"
#include "stretch_ring.h"
#include "text_conv.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

namespace tarvimo {

namespace {

// A full buffer always settles a whole character: none is longer than four bytes.
static_assert(readBufferSize >= 4);

// The line end each part gets, in the form its source's encoding reads.
constexpr unsigned char crLf[] = {'\r', '\n'};
constexpr unsigned char crLfUtf16le[] = {'\r', 0, '\n', 0};
constexpr unsigned char crLfUtf16be[] = {0, '\r', 0, '\n'};

class SplitJob {
public:
    SplitJob(const SplitRequest& request, std::int32_t charsPerPart, std::stop_token stop,
             SplitProgress* progress)
        : request_(request), charsPerPart_(charsPerPart), stop_(std::move(stop)),
          progress_(progress)
    {
    }

    // The job; an exception on its way (an allocation that fails, say) ends it as a failure,
    // with the part being written put back.
    SplitOutcome run()
    {
        try {
            return plan();
        } catch (const std::bad_alloc&) {
            return failedByException(outOfMemoryDetail());
        } catch (const std::exception&) {
            return failedByException(unexpectedErrorDetail());
        }
    }

private:
    // How a pass over the source ended (end: the text's end), and when it reached the end, how
    // many parts the text makes.
    struct PassResult {
        Stretch::Kind end = Stretch::Kind::end;
        std::int64_t parts = 0;
    };

    // What a pass that only counts found: the first encoding the source is well-formed in, and
    // how many parts its text makes.
    struct Counted {
        std::size_t encoding = 0; // in the encodings tried
        std::int64_t parts = 0;
    };

    // Plans the passes over the source. When the parts its byte count bounds pass the checks
    // before writing, they are written in the first pass (a source that is not UTF-8 after all
    // has its parts put back and is cut again as GB18030); otherwise one pass counts the
    // characters first, without writing, and the checks are made again on the parts counted.
    SplitOutcome& plan()
    {
        if (stop_.stop_requested()) {
            return failed(stoppedDetail(0));
        }
        if (charsPerPart_ == 0) {
            return failed(zeroCountDetail());
        }
        // Never the root of the file system in its place.
        if (request_.outputFolder.empty()) {
            return failed(noOutputFolderDetail());
        }
        std::variant<OpenedSource, std::u16string> opened = openSource(request_.sourcePath);
        if (auto* detail = std::get_if<std::u16string>(&opened)) {
            return failed(std::move(*detail));
        }
        source_.emplace(std::move(std::get<OpenedSource>(opened)));
        outcome_.completed = true; // until something fails
        if (charsPerPart_ < 0) {
            return outcome_;
        }
        const std::optional<PartsPlace> place =
            partsPlace(request_.outputFolder, request_.baseName);
        if (!place) {
            return failed(nulInPathDetail(FileOperation::openPart, partPathOf(1)));
        }
        // A folder that cannot be listed is guarded name by name.
        folder_.emplace(*place).list(stop_);
        if (stop_.stop_requested()) {
            return failed(stoppedDetail(0));
        }
        // A reader may pull the medium as soon as the job says it is done.
        durable_ = onPullableMedium(folder_->at());
        guard_.emplace(source_->file, stop_);
        // A UTF-16 source announces itself; any other is UTF-8 when its well-formed multi-byte
        // characters outnumber its ill-formed sequences enough (utf8DamageRatio), and GB18030,
        // which every byte string is, when they do not.
        std::vector<SourceEncoding> encodings{SourceEncoding::utf8, SourceEncoding::gb18030};
        if (source_->marked) {
            encodings = {*source_->marked};
        }
        std::int64_t parts = partsFor(source_->size, charsPerPart_);
        // On the bound the bytes give, a refusal may be the bound's alone: the characters are
        // then counted, and the checks made again on what they make.
        if (refusalBefore(parts)) {
            if (stop_.stop_requested()) {
                return failed(stoppedDetail(0));
            }
            const std::optional<Counted> counted = countFirst(encodings);
            if (!counted) {
                return outcome_;
            }
            if (std::optional<std::u16string> refusal = refusalBefore(counted->parts)) {
                return failed(std::move(*refusal));
            }
            encodings.erase(encodings.begin(),
                            encodings.begin() + std::ptrdiff_t(counted->encoding));
            parts = counted->parts;
        }
        return writeParts(encodings, static_cast<std::int32_t>(parts));
    }

    // The checks before any part is written, always in this order: too many parts, a part
    // name the folder cannot hold, a part path that leads to the source. Nothing when the job
    // may write its parts, or what to say of it.
    std::optional<std::u16string> refusalBefore(std::int64_t parts)
    {
        if (parts > partLimit) {
            return tooManyPartsDetail(parts, partLimit);
        }
        const auto count = static_cast<std::int32_t>(parts);
        if (const std::optional<std::int32_t> k =
                partNameTooLong(request_.outputFolder, request_.baseName, count)) {
            return nameTooLongDetail(partPathOf(*k));
        }
        const GuardAnswer answer = guard().partThatIsSource(folder(), count);
        if (answer.stopped) {
            return stoppedDetail(0);
        }
        if (answer.part) {
            return partIsSourceDetail(partPathOf(*answer.part), request_.sourcePath);
        }
        return std::nullopt;
    }

    std::u16string partPathOf(std::int32_t k) const
    {
        return partPath(request_.outputFolder, request_.baseName, k);
    }

    // Counts the characters in passes that write nothing, in the first of encodings the
    // source is well-formed in; nothing once the job has failed.
    std::optional<Counted> countFirst(const std::vector<SourceEncoding>& encodings)
    {
        for (std::size_t i = 0; i < encodings.size(); ++i) {
            const PassResult result = countPass(encodings[i]);
            if (result.end == Stretch::Kind::end) {
                return Counted{i, result.parts};
            }
            if (result.end != Stretch::Kind::notUtf8) {
                return std::nullopt;
            }
        }
        // GB18030 and UTF-16 take any bytes: not reached.
        failed(unexpectedErrorDetail());
        return std::nullopt;
    }

    // Writes the parts in the first of encodings the source proves well-formed in, putting
    // back the parts of each that it does not; a part that cannot go back ends the job there,
    // so that no pass writes over what another left.
    SplitOutcome& writeParts(const std::vector<SourceEncoding>& encodings, std::int32_t parts)
    {
        for (std::size_t i = 0; i < encodings.size(); ++i) {
            const SourceEncoding encoding = encodings[i];
            // A source read in one buffer is scanned whole before any part is written.
            const bool mayBeTakenBack = i + 1 < encodings.size() && buffersOfSource() > 1;
            // The writer and flusher of an earlier pass, if any, end before the progress starts
            // again, so that nothing of that pass is counted in this one.
            writer_.reset();
            flusher_.reset();
            if (progress_ != nullptr) {
                progress_->done.store(0, std::memory_order_relaxed);
                progress_->total.store(source().size, std::memory_order_relaxed);
            }
            if (durable_) {
                flusher_.emplace(folder().at(), request_.outputFolder, stop_, progress_);
            }
            writer_.emplace(PassPlan{request_, folder(), guard(), framingOf(encoding), parts,
                                     mayBeTakenBack, stop_, progress_,
                                     flusher_ ? &*flusher_ : nullptr});
            PartWriter& writer = *writer_;
            const Stretch::Kind end = writePass(encoding, writer);
            if (end == Stretch::Kind::notUtf8) {
                std::u16string stayed = writer.putBackAll();
                outcome_.partsWritten = writer.partsWritten();
                if (!stayed.empty()) {
                    return failed(std::move(stayed));
                }
                // A stopped job ends here, however little the next encoding would take.
                if (stop_.stop_requested()) {
                    return failed(stoppedDetail(0));
                }
                continue;
            }
            writer.conclude();
            outcome_.partsWritten = writer.partsWritten();
            if (!writer.completed()) {
                return failed(writer.failureDetail());
            }
            outcome_.madeDurable = durable_;
            return outcome_;
        }
        return outcome_;
    }

    SplitOutcome& failed(std::u16string detail)
    {
        outcome_.completed = false;
        outcome_.failureDetail = std::move(detail);
        return outcome_;
    }

    // The job ends on an exception: the writer of the pass, if any (its thread has ended),
    // puts its open part back.
    SplitOutcome& failedByException(std::u16string detail)
    {
        if (!writer_) {
            return failed(std::move(detail));
        }
        writer_->abandon(detail);
        outcome_.partsWritten = writer_->partsWritten();
        return failed(writer_->failureDetail());
    }

    // A UTF-16 part begins with the source's byte-order mark, but for the first, which has its
    // own, and ends with CR LF in two-byte units of the same order.
    PartFraming framingOf(SourceEncoding encoding) const
    {
        const ByteSpan mark{source().byteOrderMark, 2};
        switch (encoding) {
        case SourceEncoding::utf16le:
            return {mark, crLfUtf16le};
        case SourceEncoding::utf16be:
            return {mark, crLfUtf16be};
        default:
            return {{}, crLf};
        }
    }

    // The reading buffer's size: a source smaller than a buffer takes one of its own size.
    std::size_t bufferSize() const
    {
        return static_cast<std::size_t>(
            std::clamp<std::int64_t>(source().size, 1, std::int64_t(readBufferSize)));
    }

    ReadingPass readingPass(const PartWriter* writer) const
    {
        return ReadingPass{source(), request_.sourcePath, charsPerPart_, stop_, writer};
    }

    // A pass that only counts the characters.
    PassResult countPass(SourceEncoding encoding)
    {
        CutScanner scanner = scannerFor(encoding);
        StretchRing ring(1, bufferSize());
        Stretch last = readPass(readingPass(nullptr), scanner, ring);
        if (last.kind == Stretch::Kind::sourceFailed) {
            failed(std::move(last.detail));
        } else if (last.kind == Stretch::Kind::stopped) {
            failed(stoppedDetail(0));
        }
        return {last.kind, last.partCount};
    }

    // A pass that writes: the writing thread writes while the next buffer is read. How it
    // ended.
    Stretch::Kind writePass(SourceEncoding encoding, PartWriter& writer)
    {
        CutScanner scanner = scannerFor(encoding);
        StretchRing ring(
            std::size_t(std::min<std::int64_t>(buffersOfSource(), std::int64_t(readRingSlots))),
            bufferSize());
        WritingThread writing(ring, writer);
        Stretch last = readPass(readingPass(&writer), scanner, ring);
        const Stretch::Kind end = last.kind;
        ring.finish(std::move(last));
        writing.join();
        return end;
    }

    std::int64_t buffersOfSource() const
    {
        return std::max<std::int64_t>(1, (source().size + std::int64_t(readBufferSize) - 1) /
                                             std::int64_t(readBufferSize));
    }

    // A UTF-8 scan gives up as soon as the rest of the source cannot make up for its damage.
    CutScanner scannerFor(SourceEncoding encoding) const
    {
        return CutScanner(encoding, charsPerPart_, static_cast<std::size_t>(partLimit) + 1,
                          widestScanVectors(), Utf8Judging{utf8DamageRatio, source().size});
    }

    // What the first steps of run() made, for the later ones: a step taken out of that order
    // throws rather than read what is not there.
    template <typename Optional> static auto& made(Optional& member)
    {
        if (!member.has_value()) {
            throw std::logic_error("a step of the split job taken before the one it needs");
        }
        return *member;
    }
    OpenedSource& source() { return made(source_); }
    const OpenedSource& source() const { return made(source_); }
    PartsFolder& folder() { return made(folder_); }
    SourceGuard& guard() { return made(guard_); }

    const SplitRequest& request_;
    std::int32_t charsPerPart_;
    std::stop_token stop_;
    SplitProgress* progress_;
    SplitOutcome outcome_;
    std::optional<OpenedSource> source_;
    std::optional<PartsFolder> folder_;
    std::optional<SourceGuard> guard_;
    bool durable_ = false;               // the parts are made durable before the job completes
    std::optional<PartFlusher> flusher_; // the pass's that writes, where parts are made durable
    std::optional<PartWriter> writer_;   // the pass's that writes, once there is one
};

} // namespace

SplitOutcome splitIntoParts(const SplitRequest& request, std::int32_t charsPerPart)
{
    return splitIntoParts(request, charsPerPart, {});
}

SplitOutcome splitIntoParts(const SplitRequest& request, std::int32_t charsPerPart,
                            std::stop_token stop, SplitProgress* progress)
{
    return SplitJob(request, charsPerPart, std::move(stop), progress).run();
}

} // namespace tarvimo
