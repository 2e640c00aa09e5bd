#include "cut_scanner.h"
#include "engine.h"
#include "engine_limits.h"
#include "file_failure.h"
#include "part_name_limit.h"
#include "part_path.h"
#include "part_writer.h"
#include "posix_file.h"
#include "source_guard.h"
#include "stretch_ring.h"
#include "text_conv.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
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
    SplitJob(const SplitRequest& request, std::int32_t charsPerPart, std::stop_token stop)
        : request_(request), charsPerPart_(charsPerPart), stop_(std::move(stop))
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

    // Plans the passes over the source: when its byte count bounds its parts by the limit, the
    // folder can hold the names of that many parts and none of their paths leads to the
    // source, the parts are written in the first pass (a source that is not UTF-8 after all
    // has its parts put back and is cut again as GB18030); otherwise one pass counts the
    // characters first, without writing.
    SplitOutcome& plan()
    {
        if (stop_.stop_requested()) {
            return failed(stoppedDetail(0));
        }
        if (charsPerPart_ == 0) {
            return failed(zeroCountDetail());
        }
        if (!openSource() || charsPerPart_ < 0) {
            return outcome_;
        }
        std::optional<SourceEncoding> marked;
        if (!readByteOrderMark(marked)) {
            return outcome_;
        }
        // A UTF-16 source announces itself; any other is UTF-8 when it proves well-formed, and
        // GB18030, which every byte string is, when it does not.
        std::vector<SourceEncoding> encodings{SourceEncoding::utf8, SourceEncoding::gb18030};
        if (marked) {
            encodings = {*marked};
        }
        const std::int64_t byteBound = partsFor(sourceSize_, charsPerPart_);
        std::int64_t partsChecked = byteBound;
        if (byteBound > partLimit ||
            partNameTooLong(request_.outputFolder, request_.baseName,
                            static_cast<std::int32_t>(byteBound)) ||
            partThatIsSource(request_.outputFolder, request_.baseName,
                             static_cast<std::int32_t>(byteBound), sourceFile_)) {
            const std::optional<std::int64_t> counted = countFirst(encodings);
            if (!counted) {
                return outcome_;
            }
            partsChecked = *counted;
        }
        for (const SourceEncoding encoding : encodings) {
            PartWriter& writer = writer_.emplace(request_, sourceFile_, framingOf(encoding),
                                                 static_cast<std::int32_t>(partsChecked), stop_);
            if (pass(encoding, &writer).end == Stretch::Kind::illFormed) {
                if (std::u16string stayed = writer.putBackAll(); !stayed.empty()) {
                    outcome_.partsWritten = writer.partsWritten();
                    return failed(std::move(stayed));
                }
                // A stopped job ends here, however little the next encoding would take.
                if (stop_.stop_requested()) {
                    return failed(stoppedDetail(0));
                }
                continue;
            }
            outcome_.partsWritten = writer.partsWritten();
            // A source that failed has had the writer put its open part back.
            if (writer.failed()) {
                return failed(writer.failureDetail());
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
        if (!writer_) {
            return failed(std::move(detail));
        }
        writer_->abandon(std::move(detail));
        outcome_.partsWritten = writer_->partsWritten();
        return failed(writer_->failureDetail());
    }

    bool openSource()
    {
        const std::string path = toUtf8(request_.sourcePath);
        if (holdsNul(path)) {
            failed(nulInPathDetail(FileOperation::openSource, request_.sourcePath));
            return false;
        }
        // Without O_NONBLOCK a FIFO would wait for a writer and freeze the window.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            failed(fileFailureDetail(FileOperation::openSource, request_.sourcePath, errno));
            return false;
        }
        source_.reset(fd);
        sourceFile_.fd = fd;
        if (::fstat(fd, &sourceFile_.info) != 0) {
            failed(fileFailureDetail(FileOperation::inspectSource, request_.sourcePath, errno));
            return false;
        }
        if (S_ISDIR(sourceFile_.info.st_mode)) {
            failed(fileFailureDetail(FileOperation::openSource, request_.sourcePath, EISDIR));
            return false;
        }
        if (!S_ISREG(sourceFile_.info.st_mode)) {
            failed(notRegularDetail(FileOperation::openSource, request_.sourcePath));
            return false;
        }
        // Opened without blocking for fear of a FIFO; a regular file is read as usual, since a
        // file system that honours the flag may answer a read with EAGAIN.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            failed(fileFailureDetail(FileOperation::inspectSource, request_.sourcePath, errno));
            return false;
        }
        sourceSize_ = sourceFile_.info.st_size;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        outcome_.completed = true; // until something fails
        return true;
    }

    // Learns from the source's first two bytes whether it announces UTF-16.
    bool readByteOrderMark(std::optional<SourceEncoding>& marked)
    {
        if (sourceSize_ < 2) {
            return true;
        }
        const ssize_t got = readFully(source_.get(), byteOrderMark_, 2, 0);
        if (got < 0) {
            failed(fileFailureDetail(FileOperation::readSource, request_.sourcePath, errno));
            return false;
        }
        if (got < 2) {
            failed(sourceShrankDetail(request_.sourcePath, sourceSize_, got));
            return false;
        }
        marked = byteOrderMarkEncoding({byteOrderMark_, 2});
        return true;
    }

    // A UTF-16 part begins with the source's byte-order mark, but for the first, which has its
    // own, and ends with CR LF in two-byte units of the same order.
    PartFraming framingOf(SourceEncoding encoding) const
    {
        switch (encoding) {
        case SourceEncoding::utf16le:
            return {{byteOrderMark_, 2}, crLfUtf16le};
        case SourceEncoding::utf16be:
            return {{byteOrderMark_, 2}, crLfUtf16be};
        default:
            return {{}, crLf};
        }
    }

    // Counts the characters in a pass that writes nothing, settling the encoding (the first of
    // encodings the source is well-formed in, which the write pass then starts from), and
    // refuses a source that makes too many parts, whose parts would include the source, or
    // whose parts' names the folder cannot hold; the number of parts, or nothing once the job
    // has failed.
    std::optional<std::int64_t> countFirst(std::vector<SourceEncoding>& encodings)
    {
        std::int64_t counted = 0;
        while (!encodings.empty()) {
            const PassResult result = pass(encodings.front(), nullptr);
            if (result.end == Stretch::Kind::sourceFailed || result.end == Stretch::Kind::stopped) {
                return std::nullopt;
            }
            if (result.end == Stretch::Kind::end) {
                counted = result.parts;
                break;
            }
            encodings.erase(encodings.begin());
        }
        if (counted > partLimit) {
            failed(tooManyPartsDetail(counted, partLimit));
            return std::nullopt;
        }
        if (const std::optional<std::int32_t> k =
                partThatIsSource(request_.outputFolder, request_.baseName,
                                 static_cast<std::int32_t>(counted), sourceFile_)) {
            failed(partIsSourceDetail(
                partPath(request_.outputFolder, request_.baseName, static_cast<std::int16_t>(*k)),
                request_.sourcePath));
            return std::nullopt;
        }
        if (const std::optional<std::int32_t> k =
                partNameTooLong(request_.outputFolder, request_.baseName,
                                static_cast<std::int32_t>(counted))) {
            failed(nameTooLongDetail(
                partPath(request_.outputFolder, request_.baseName, static_cast<std::int16_t>(*k))));
            return std::nullopt;
        }
        return counted;
    }

    // One pass over the source as encoding. With a writer, the stretches go to it: on a thread
    // of its own, which writes while the next buffer is read, unless the source fits one
    // buffer and there is nothing to overlap. Without one, the pass only counts.
    PassResult pass(SourceEncoding encoding, PartWriter* writer)
    {
        CutScanner scanner(encoding, charsPerPart_, static_cast<std::size_t>(partLimit) + 1);
        // A source smaller than a buffer takes one buffer of its own size.
        const auto bufferSize = static_cast<std::size_t>(
            std::clamp<std::int64_t>(sourceSize_, 1, std::int64_t(readBufferSize)));
        const std::int64_t buffers =
            (sourceSize_ + std::int64_t(readBufferSize) - 1) / std::int64_t(readBufferSize);
        if (writer == nullptr) {
            StretchRing ring(1, bufferSize);
            Stretch last = readAndHandOff(scanner, ring, nullptr,
                                          [&](Stretch& stretch) { ring.release(stretch.slot); });
            if (last.kind == Stretch::Kind::sourceFailed) {
                failed(std::move(last.detail));
            } else if (last.kind == Stretch::Kind::stopped) {
                failed(stoppedDetail(0));
            }
            return {last.kind, last.partCount};
        }
        if (buffers <= 1) {
            StretchRing ring(1, bufferSize);
            const auto take = [&](Stretch& stretch) {
                writer->take(stretch, ring.buffer(stretch.slot));
                if (stretch.kind == Stretch::Kind::bytes) {
                    ring.release(stretch.slot);
                }
            };
            Stretch last = readAndHandOff(scanner, ring, writer, take);
            const PassResult result{last.kind, last.partCount};
            take(last);
            return result;
        }
        StretchRing ring(std::min(std::size_t(buffers), readRingSlots), bufferSize);
        WritingThread writing(ring, *writer);
        Stretch last = readAndHandOff(scanner, ring, writer,
                                      [&](Stretch& stretch) { ring.push(std::move(stretch)); });
        const PassResult result{last.kind, last.partCount};
        ring.push(std::move(last));
        writing.join();
        return result;
    }

    // The one reading loop: reads the source through the ring's buffers, scans it, and hands
    // each settled stretch with its cuts to handOff, in order; a character begun at a buffer's
    // end is read again with what follows it. Returns the stretch that ends the pass, which it
    // leaves to the caller. A source cut as UTF-8 is scanned to its end even once the writer
    // has failed: if it is not UTF-8 after all, every part goes back and the job starts again.
    template <typename HandOff>
    Stretch readAndHandOff(CutScanner& scanner, StretchRing& ring, const PartWriter* writer,
                           HandOff handOff)
    {
        const bool scanOnAfterFailure = scanner.encoding() == SourceEncoding::utf8;
        Stretch last;
        last.kind = Stretch::Kind::end;
        std::size_t cutsTaken = 0;
        std::int64_t offset = 0;
        while (offset < sourceSize_) {
            if (stop_.stop_requested()) {
                last.kind = Stretch::Kind::stopped;
                return last;
            }
            if (writer != nullptr && writer->failed() && !scanOnAfterFailure) {
                return last;
            }
            const std::size_t slot = ring.acquire();
            unsigned char* const buffer = ring.buffer(slot);
            const auto want = static_cast<std::size_t>(
                std::min<std::int64_t>(std::int64_t(ring.slotSize()), sourceSize_ - offset));
            const ssize_t got = readFully(source_.get(), buffer, want, offset);
            if (got < 0 || std::size_t(got) < want) {
                last.kind = Stretch::Kind::sourceFailed;
                last.detail =
                    got < 0
                        ? fileFailureDetail(FileOperation::readSource, request_.sourcePath, errno)
                        : sourceShrankDetail(request_.sourcePath, sourceSize_, offset + got);
                ring.release(slot);
                return last;
            }
            std::optional<std::size_t> settled = want;
            if (offset + std::int64_t(want) < sourceSize_) {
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
            if (writer != nullptr) {
                stretch.cuts.assign(cuts.begin() + std::ptrdiff_t(cutsTaken), cuts.end());
            }
            handOff(stretch);
            cutsTaken = cuts.size();
            offset += std::int64_t(*settled);
        }
        last.partCount = partsFor(scanner.units(), charsPerPart_);
        return last;
    }

    const SplitRequest& request_;
    std::int32_t charsPerPart_;
    std::stop_token stop_;
    SplitOutcome outcome_;
    Descriptor source_;
    SourceFile sourceFile_; // source_'s descriptor and its stat
    std::int64_t sourceSize_ = 0;
    unsigned char byteOrderMark_[2] = {};
    std::optional<PartWriter> writer_; // the pass's that writes, once there is one
};

} // namespace

SplitOutcome splitIntoParts(const SplitRequest& request, std::int32_t charsPerPart)
{
    return splitIntoParts(request, charsPerPart, {});
}

SplitOutcome splitIntoParts(const SplitRequest& request, std::int32_t charsPerPart,
                            std::stop_token stop)
{
    return SplitJob(request, charsPerPart, std::move(stop)).run();
}

} // namespace tarvimo
