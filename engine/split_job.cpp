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

// ceil(units / n) for positive n.
std::int64_t partsFor(std::int64_t units, std::int32_t n)
{
    return units / n + (units % n != 0 ? 1 : 0);
}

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
        // A UTF-16 source announces itself; any other is UTF-8 when it proves well-formed, and
        // GB18030, which every byte string is, when it does not.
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
            if (result.end != Stretch::Kind::illFormed) {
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
            const std::int64_t buffers = buffersOfSource();
            const bool mayBeTakenBack = i + 1 < encodings.size() && buffers > 1;
            if (progress_ != nullptr) {
                progress_->done.store(0, std::memory_order_relaxed);
                progress_->total.store(source().size, std::memory_order_relaxed);
            }
            // The writers of an earlier pass, if any, go before its flusher.
            writers_.reset();
            flusher_.reset();
            if (durable_) {
                flusher_.emplace(folder().at(), request_.outputFolder, stop_, progress_);
            }
            PassWriters& writers = writers_.emplace(
                request_, folder(), guard(), framingOf(encoding), parts, mayBeTakenBack, stop_,
                progress_, flusher_ ? &*flusher_ : nullptr, buffers > 1 ? writingLanes : 1);
            const Stretch::Kind end = writePass(encoding, writers);
            if (end == Stretch::Kind::illFormed) {
                std::u16string stayed = writers.putBackAll();
                outcome_.partsWritten = writers.partsWritten();
                if (!stayed.empty()) {
                    return failed(std::move(stayed));
                }
                // A stopped job ends here, however little the next encoding would take.
                if (stop_.stop_requested()) {
                    return failed(stoppedDetail(0));
                }
                continue;
            }
            writers.settle();
            outcome_.partsWritten = writers.partsWritten();
            if (!writers.completed()) {
                return failed(writers.failureDetail());
            }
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
        if (!writers_) {
            return failed(std::move(detail));
        }
        writers_->abandon(detail);
        outcome_.partsWritten = writers_->partsWritten();
        return failed(writers_->failureDetail());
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

    // A pass that only counts the characters.
    PassResult countPass(SourceEncoding encoding)
    {
        CutScanner scanner = scannerFor(encoding);
        StretchRing ring(1, bufferSize());
        Stretch last = readAndHandOff(
            scanner, ring, nullptr, [&](Stretch& stretch) { ring.release(stretch.slot); },
            [&] { return ring.acquire(); });
        if (last.kind == Stretch::Kind::sourceFailed) {
            failed(std::move(last.detail));
        } else if (last.kind == Stretch::Kind::stopped) {
            failed(stoppedDetail(0));
        }
        return {last.kind, last.partCount};
    }

    // A pass that writes: on threads of their own, which write while the next buffer is read,
    // unless the source fits one buffer and there is nothing to overlap. How it ended.
    Stretch::Kind writePass(SourceEncoding encoding, PassWriters& writers)
    {
        const std::int64_t buffers = buffersOfSource();
        return buffers <= 1 ? writeInOneBuffer(encoding, writers)
                            : writeOnThreads(encoding, writers, std::size_t(buffers));
    }

    std::int64_t buffersOfSource() const
    {
        return (source().size + std::int64_t(readBufferSize) - 1) / std::int64_t(readBufferSize);
    }

    Stretch::Kind writeInOneBuffer(SourceEncoding encoding, PassWriters& writers)
    {
        CutScanner scanner = scannerFor(encoding);
        StretchRing ring(1, bufferSize());
        const auto take = [&](Stretch& stretch) {
            writers.lane(0).take(stretch, ring.buffer(stretch.slot));
            if (stretch.kind == Stretch::Kind::bytes) {
                ring.release(stretch.slot);
            }
        };
        Stretch last =
            readAndHandOff(scanner, ring, &writers, take, [&] { return ring.acquire(); });
        const Stretch::Kind end = last.kind;
        take(last);
        return end;
    }

    Stretch::Kind writeOnThreads(SourceEncoding encoding, PassWriters& writers, std::size_t buffers)
    {
        CutScanner scanner = scannerFor(encoding);
        StretchRing ring(std::min(buffers, readRingSlots), bufferSize(),
                         std::size_t(writers.laneCount()));
        WritingCrew crew(ring, writers);
        Stretch last = readAndHandOff(
            scanner, ring, &writers, [&](Stretch& stretch) { ring.push(std::move(stretch)); },
            [&] { return crew.acquire(); });
        const Stretch::Kind end = last.kind;
        ring.push(std::move(last));
        crew.join();
        return end;
    }

    CutScanner scannerFor(SourceEncoding encoding) const
    {
        return CutScanner(encoding, charsPerPart_, static_cast<std::size_t>(partLimit) + 1);
    }

    // The one reading loop: reads the source through the buffers acquire gives, scans it, and hands
    // each settled stretch with its cuts to handOff, in order; a character begun at a buffer's
    // end is read again with what follows it. Returns the stretch that ends the pass, which it
    // leaves to the caller. A source cut as UTF-8 is scanned to its end even once the writer
    // has failed: if it is not UTF-8 after all, every part goes back and the job starts again.
    template <typename HandOff, typename Acquire>
    Stretch readAndHandOff(CutScanner& scanner, StretchRing& ring, const PassWriters* writers,
                           HandOff handOff, Acquire acquire)
    {
        const bool scanOnAfterFailure = scanner.encoding() == SourceEncoding::utf8;
        Stretch last;
        last.kind = Stretch::Kind::end;
        std::size_t cutsTaken = 0;
        std::int64_t offset = 0;
        const OpenedSource& opened = source();
        while (offset < opened.size) {
            if (stop_.stop_requested()) {
                last.kind = Stretch::Kind::stopped;
                return last;
            }
            if (writers != nullptr && writers->ended() && !scanOnAfterFailure) {
                return last;
            }
            const std::size_t slot = acquire();
            unsigned char* const buffer = ring.buffer(slot);
            const auto want = static_cast<std::size_t>(
                std::min<std::int64_t>(std::int64_t(ring.slotSize()), opened.size - offset));
            const ssize_t got = readFully(opened.descriptor.get(), buffer, want, offset);
            if (got < 0 || std::size_t(got) < want) {
                last.kind = Stretch::Kind::sourceFailed;
                last.detail =
                    got < 0
                        ? fileFailureDetail(FileOperation::readSource, request_.sourcePath, errno)
                        : sourceShrankDetail(request_.sourcePath, opened.size, offset + got);
                ring.release(slot);
                return last;
            }
            std::optional<std::size_t> settled = want;
            if (offset + std::int64_t(want) < opened.size) {
                settled = scanner.feedWhole({buffer, want});
            } else if (!scanner.feed({buffer, want}) || !scanner.finish()) {
                settled.reset();
            }
            if (!settled) {
                ring.release(slot);
                last.kind = Stretch::Kind::illFormed;
                return last;
            }
            const std::vector<std::int64_t>& cuts = scanner.cuts();
            Stretch stretch;
            stretch.slot = slot;
            stretch.offset = offset;
            stretch.size = *settled;
            if (writers != nullptr) {
                stretch.cuts.assign(cuts.begin() + std::ptrdiff_t(cutsTaken), cuts.end());
            }
            handOff(stretch);
            cutsTaken = cuts.size();
            offset += std::int64_t(*settled);
        }
        last.partCount = partsFor(scanner.units(), charsPerPart_);
        return last;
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
    std::optional<PassWriters> writers_; // the pass's that writes, once there is one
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
