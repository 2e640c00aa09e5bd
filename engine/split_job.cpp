#include "char_scan.h"
#include "engine.h"
#include "engine_limits.h"
#include "file_failure.h"
#include "text_conv.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarvimo {

namespace {

// Reading in one pass rests on a full buffer always holding a whole character.
static_assert(readBufferSize >= 4);

// The line end each part gets, in the form its source's encoding reads.
constexpr unsigned char crLf[] = {'\r', '\n'};
constexpr unsigned char crLfUtf16le[] = {'\r', 0, '\n', 0};
constexpr unsigned char crLfUtf16be[] = {0, '\r', 0, '\n'};
using Bytes = std::span<const unsigned char>;

// Closes the descriptor it holds when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    // Takes charge of fd, closing the one held before.
    void reset(int fd)
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Gives up the descriptor without closing it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool holdsNul(const std::string& path)
{
    return path.find('\0') != std::string::npos;
}

// Reads up to size bytes at offset, stopping early only at the end of the file; the count
// read, or -1 with errno set.
ssize_t readFully(int fd, unsigned char* buffer, std::size_t size, off_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, buffer + done, size - done, offset + off_t(done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += std::size_t(got);
    }
    return ssize_t(done);
}

// Writes all of first and then all of second at offset; 0, or the errno of the failure.
int writeFully(int fd, Bytes first, Bytes second, off_t offset)
{
    // Writing through the iovec only reads the bytes.
    iovec pieces[2] = {{const_cast<unsigned char*>(first.data()), first.size()},
                       {const_cast<unsigned char*>(second.data()), second.size()}};
    iovec* next = pieces;
    int left = 2;
    while (left > 0) {
        if (next->iov_len == 0) {
            ++next;
            --left;
            continue;
        }
        const ssize_t put = ::pwritev(fd, next, left, offset);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (put == 0) {
            return EIO; // a regular file that takes nothing would loop forever
        }
        offset += put;
        // Past the pieces written whole, into the one written in part.
        auto written = static_cast<std::size_t>(put);
        for (; left > 0 && written >= next->iov_len; ++next, --left) {
            written -= next->iov_len;
        }
        if (left > 0) {
            next->iov_base = static_cast<unsigned char*>(next->iov_base) + written;
            next->iov_len -= written;
        }
    }
    return 0;
}

// How a part's bytes failed to reach its file.
struct CopyFailure {
    int errorNumber = 0;       // the write's errno, when the writing failed
    std::int64_t shortAt = -1; // where the source ended early, when it shrank
    bool readFailed = false;   // errorNumber is a read error of the source
};

// A part file being written, and what it takes to leave it as it was before the job.
struct OpenPart {
    std::int32_t number = 0;
    bool started = false; // its first bytes, before the piece, are written
    std::u16string path;
    std::string bytes; // the path as the file system takes it
    Descriptor file;
    bool created = true; // by this job, so undoing removes it
    off_t earlier = 0;   // its length before the job, which undoing cuts it back to
    off_t end = 0;       // where the next bytes go
};

class SplitJob {
public:
    SplitJob(const SplitRequest& request, std::int32_t charsPerPart)
        : request_(request), charsPerPart_(charsPerPart)
    {
    }

    SplitOutcome run()
    {
        if (charsPerPart_ == 0) {
            return failed(zeroCountDetail());
        }
        if (!openSource()) {
            return outcome_;
        }
        if (charsPerPart_ < 0) {
            outcome_.completed = true;
            return outcome_;
        }
        buffer_ = std::make_unique_for_overwrite<unsigned char[]>(readBufferSize);
        std::optional<SourceEncoding> marked;
        if (!readByteOrderMark(marked)) {
            return outcome_;
        }
        ScanResult result = ScanResult::illFormed;
        if (marked) {
            // A UTF-16 source announces itself and every byte string is UTF-16 after that.
            useEncoding(*marked);
        } else {
            // A source that is entirely well-formed UTF-8 is cut as UTF-8; the first ill-formed
            // byte makes it GB18030, which every byte string is.
            useEncoding(SourceEncoding::utf8);
            result = scanAs(SourceEncoding::utf8);
            if (result == ScanResult::illFormed) {
                useEncoding(SourceEncoding::gb18030);
            }
        }
        if (result == ScanResult::illFormed) {
            if (mayStream()) {
                return stream();
            }
            result = scanAs(encoding_);
        }
        if (result != ScanResult::scanned) {
            return outcome_;
        }
        return writeScannedParts();
    }

private:
    SplitOutcome& failed(std::u16string detail)
    {
        outcome_.completed = false;
        outcome_.failureDetail = std::move(detail);
        return outcome_;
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
        if (::fstat(fd, &sourceStat_) != 0) {
            failed(fileFailureDetail(FileOperation::inspectSource, request_.sourcePath, errno));
            return false;
        }
        if (S_ISDIR(sourceStat_.st_mode)) {
            failed(fileFailureDetail(FileOperation::openSource, request_.sourcePath, EISDIR));
            return false;
        }
        if (!S_ISREG(sourceStat_.st_mode)) {
            failed(notRegularDetail(FileOperation::openSource, request_.sourcePath));
            return false;
        }
        sourceSize_ = sourceStat_.st_size;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        return true;
    }

    // Learns from the source's first two bytes whether it announces UTF-16.
    bool readByteOrderMark(std::optional<SourceEncoding>& marked)
    {
        if (sourceSize_ < 2) {
            return true;
        }
        const ssize_t got = readFully(source_.get(), buffer_.get(), 2, 0);
        if (got < 0) {
            failed(fileFailureDetail(FileOperation::readSource, request_.sourcePath, errno));
            return false;
        }
        if (got < 2) {
            failed(sourceShrankDetail(request_.sourcePath, sourceSize_, got));
            return false;
        }
        marked = byteOrderMarkEncoding({buffer_.get(), 2});
        if (marked) {
            std::copy_n(buffer_.get(), 2, byteOrderMark_);
        }
        return true;
    }

    // Cuts the source as this encoding and frames its parts as its readers expect: a UTF-16
    // part begins with the source's byte-order mark, but for the first, which has its own, and
    // ends with CR LF in two-byte units of the same order.
    void useEncoding(SourceEncoding encoding)
    {
        encoding_ = encoding;
        switch (encoding) {
        case SourceEncoding::utf16le:
            lineEnd_ = crLfUtf16le;
            laterPartStart_ = {byteOrderMark_, 2};
            break;
        case SourceEncoding::utf16be:
            lineEnd_ = crLfUtf16be;
            laterPartStart_ = {byteOrderMark_, 2};
            break;
        default:
            lineEnd_ = crLf;
            laterPartStart_ = {};
        }
    }

    // What part k begins with before its piece.
    Bytes partStart(std::int32_t k) const { return k == 1 ? Bytes{} : laterPartStart_; }

    enum class ScanResult { scanned, illFormed, failed };

    // A pass over the whole source that finds every cut offset and the number of units, before
    // anything is written.
    ScanResult scanAs(SourceEncoding encoding)
    {
        scanner_ = std::make_unique<CutScanner>(encoding, charsPerPart_,
                                                static_cast<std::size_t>(partLimit) + 1);
        std::int64_t offset = 0;
        while (offset < sourceSize_) {
            const auto want = static_cast<std::size_t>(
                std::min<std::int64_t>(readBufferSize, sourceSize_ - offset));
            const ssize_t got = readFully(source_.get(), buffer_.get(), want, offset);
            if (got < 0) {
                failed(fileFailureDetail(FileOperation::readSource, request_.sourcePath, errno));
                return ScanResult::failed;
            }
            if (std::size_t(got) < want) {
                failed(sourceShrankDetail(request_.sourcePath, sourceSize_, offset + got));
                return ScanResult::failed;
            }
            if (!scanner_->feed({buffer_.get(), want})) {
                return ScanResult::illFormed;
            }
            offset += got;
        }
        return scanner_->finish() ? ScanResult::scanned : ScanResult::illFormed;
    }

    bool partIsSource(std::int32_t k) const
    {
        const std::string bytes = toUtf8(
            partPath(request_.outputFolder, request_.baseName, static_cast<std::int16_t>(k)));
        struct stat partStat;
        // A path that cannot be looked up cannot lead to the source; opening it will fail.
        return !holdsNul(bytes) && ::stat(bytes.c_str(), &partStat) == 0 &&
               sameFile(partStat, sourceStat_);
    }

    // Writing into the very file being split would destroy it, whatever path leads there.
    bool guardSource()
    {
        for (std::int32_t k = 1; k <= partCount_; ++k) {
            if (partIsSource(k)) {
                failed(partIsSourceDetail(partPath(request_.outputFolder, request_.baseName,
                                                   static_cast<std::int16_t>(k)),
                                          request_.sourcePath));
                return false;
            }
        }
        return true;
    }

    // After a whole pass: the parts from the cuts it found, each copied from the source.
    SplitOutcome& writeScannedParts()
    {
        const std::int64_t units = scanner_->units();
        const std::int64_t partCount = units / charsPerPart_ + (units % charsPerPart_ != 0 ? 1 : 0);
        if (partCount > partLimit) {
            return failed(tooManyPartsDetail(partCount, partLimit));
        }
        partCount_ = static_cast<std::int32_t>(partCount);
        if (!guardSource()) {
            return outcome_;
        }
        for (std::int32_t k = 1; k <= partCount_; ++k) {
            if (!writePart(k)) {
                return outcome_;
            }
            ++outcome_.partsWritten;
        }
        outcome_.completed = true;
        return outcome_;
    }

    // A GB18030 or UTF-16 source may be cut and written in one pass over it, which spares
    // reading it twice, when what the first pass would settle is settled without it: a source of
    // fewer bytes than the limit's worth of parts makes no more parts than that (no character is
    // less than a byte), and none of that many part paths leads to the source.
    bool mayStream() const
    {
        const std::int64_t most =
            sourceSize_ / charsPerPart_ + (sourceSize_ % charsPerPart_ != 0 ? 1 : 0);
        if (most > partLimit) {
            return false;
        }
        for (std::int32_t k = 1; k <= most; ++k) {
            if (partIsSource(k)) {
                return false;
            }
        }
        return true;
    }

    // Reads the source once, writing each stretch the scan has settled into its part as soon as
    // it has been read; a part ends at its cut, and is closed before the next is opened.
    SplitOutcome& stream()
    {
        scanner_ = std::make_unique<CutScanner>(encoding_, charsPerPart_,
                                                static_cast<std::size_t>(partLimit) + 1);
        std::optional<OpenPart> part;
        std::size_t cutsTaken = 0;
        std::int64_t offset = 0; // bytes before it are in their parts; the next read starts there
        while (offset < sourceSize_) {
            const auto want = static_cast<std::size_t>(
                std::min<std::int64_t>(readBufferSize, sourceSize_ - offset));
            const ssize_t got = readFully(source_.get(), buffer_.get(), want, offset);
            if (got < 0 || std::size_t(got) < want) {
                const CopyFailure failure =
                    got < 0 ? CopyFailure{errno, -1, true} : CopyFailure{0, offset + got, false};
                if (part) {
                    return abandon(*part, failure);
                }
                return failed(sourceFailureDetail(failure));
            }
            std::size_t settled = want;
            if (offset + std::int64_t(want) < sourceSize_) {
                // A character begun at the buffer's end is read again with what follows it. A
                // full buffer always settles some: no character is longer than 4 bytes.
                settled = scanner_->feedWhole({buffer_.get(), want}).value_or(0);
            } else {
                scanner_->feed({buffer_.get(), want});
                scanner_->finish();
            }
            const std::vector<std::int64_t>& cuts = scanner_->cuts();
            const std::int64_t settledEnd = offset + std::int64_t(settled);
            std::int64_t from = offset;
            const auto writeUpTo = [&](std::int64_t to, bool withLineEnd) {
                if (!part && !openPart(outcome_.partsWritten + 1, part)) {
                    return false;
                }
                const Bytes piece{buffer_.get() + (from - offset),
                                  static_cast<std::size_t>(to - from)};
                if (!writeToPart(*part, piece, withLineEnd ? lineEnd_ : Bytes{})) {
                    return false;
                }
                from = to;
                return true;
            };
            for (; cutsTaken < cuts.size() && cuts[cutsTaken] <= settledEnd; ++cutsTaken) {
                if (!writeUpTo(cuts[cutsTaken], true) || !closePart(*part)) {
                    return outcome_;
                }
                part.reset();
                ++outcome_.partsWritten;
            }
            if (from < settledEnd && !writeUpTo(settledEnd, false)) {
                return outcome_;
            }
            offset = settledEnd;
        }
        // The parts after the last cut: the rest of the text, or, where the last cut moved
        // past a pair to the very end, nothing but a line end.
        const std::int64_t units = scanner_->units();
        const std::int64_t partCount = units / charsPerPart_ + (units % charsPerPart_ != 0 ? 1 : 0);
        while (outcome_.partsWritten < partCount) {
            if (!part && !openPart(outcome_.partsWritten + 1, part)) {
                return outcome_;
            }
            if (!writeToPart(*part, {}, lineEnd_) || !closePart(*part)) {
                return outcome_;
            }
            part.reset();
            ++outcome_.partsWritten;
        }
        outcome_.completed = true;
        return outcome_;
    }

    // Writes piece and then tail at the end of an open part, whose first bytes (its start) are
    // written first; on failure the part is left as it was and the job ends.
    bool writeToPart(OpenPart& part, Bytes piece, Bytes tail)
    {
        if (!part.started) {
            const Bytes start = partStart(part.number);
            if (const int error = writeFully(part.file.get(), start, {}, part.end)) {
                abandon(part, CopyFailure{error, -1, false});
                return false;
            }
            part.end += off_t(start.size());
            part.started = true;
        }
        if (const int error = writeFully(part.file.get(), piece, tail, part.end)) {
            abandon(part, CopyFailure{error, -1, false});
            return false;
        }
        part.end += off_t(piece.size() + tail.size());
        return true;
    }

    // Opens part k for writing at its end, learning whether this job creates it; false with
    // the outcome failed when it cannot be written.
    bool openPart(std::int32_t k, std::optional<OpenPart>& part)
    {
        OpenPart& p = part.emplace();
        p.number = k;
        p.path = partPath(request_.outputFolder, request_.baseName, static_cast<std::int16_t>(k));
        p.bytes = toUtf8(p.path);
        if (holdsNul(p.bytes)) {
            failed(nulInPathDetail(FileOperation::openPart, p.path));
            return false;
        }
        // Learning whether this job creates the file tells how to undo a failed write: remove a
        // new file, cut an old one back to its earlier length.
        int fd =
            ::open(p.bytes.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0 && errno == EEXIST) {
            p.created = false;
            fd = ::open(p.bytes.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0 && errno == ENOENT) {
                // A link to nowhere, or a file removed meanwhile: it gets created, and a failed
                // write leaves it empty.
                fd = ::open(p.bytes.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
            }
        }
        if (fd < 0) {
            failed(fileFailureDetail(FileOperation::openPart, p.path, errno));
            return false;
        }
        p.file.reset(fd);
        if (!p.created) {
            struct stat partStat;
            if (::fstat(fd, &partStat) != 0) {
                failed(fileFailureDetail(FileOperation::inspectPart, p.path, errno));
                return false;
            }
            if (sameFile(partStat, sourceStat_)) {
                failed(partIsSourceDetail(p.path, request_.sourcePath));
                return false;
            }
            if (!S_ISREG(partStat.st_mode)) {
                // A pipe or device would swallow the piece or block the window.
                failed(notRegularDetail(FileOperation::openPart, p.path));
                return false;
            }
            p.earlier = partStat.st_size;
            p.end = p.earlier;
        }
        return true;
    }

    // Closes a part whose bytes are all written; some file systems report a full disk only
    // then. A part that fails to close is left as it was before the job.
    bool closePart(OpenPart& part)
    {
        if (::close(part.file.release()) == 0) {
            return true;
        }
        std::u16string detail = fileFailureDetail(FileOperation::closePart, part.path, errno);
        const int undo = part.created
                             ? (::unlink(part.bytes.c_str()) == 0 ? 0 : errno)
                             : (::truncate(part.bytes.c_str(), part.earlier) == 0 ? 0 : errno);
        if (undo != 0) {
            detail += notRestoredNote(undo);
        }
        failed(std::move(detail));
        return false;
    }

    std::u16string sourceFailureDetail(const CopyFailure& failure) const
    {
        if (failure.shortAt >= 0) {
            return sourceShrankDetail(request_.sourcePath, sourceSize_, failure.shortAt);
        }
        return fileFailureDetail(FileOperation::readSource, request_.sourcePath,
                                 failure.errorNumber);
    }

    // Ends the job at a part whose bytes did not all reach it, leaving it as it was before.
    SplitOutcome& abandon(OpenPart& part, const CopyFailure& failure)
    {
        std::u16string detail =
            failure.shortAt >= 0 || failure.readFailed
                ? sourceFailureDetail(failure)
                : fileFailureDetail(FileOperation::writePart, part.path, failure.errorNumber);
        const int undo = part.created ? removeCreated(part.file, part.bytes)
                                      : truncateBack(part.file, part.earlier);
        if (undo != 0) {
            detail += notRestoredNote(undo);
        }
        return failed(std::move(detail));
    }

    bool writePart(std::int32_t k)
    {
        std::optional<OpenPart> part;
        if (!openPart(k, part)) {
            return false;
        }
        const std::vector<std::int64_t>& cuts = scanner_->cuts();
        const std::int64_t begin = k == 1 ? 0 : cuts[std::size_t(k) - 2];
        const std::int64_t end = k == partCount_ ? sourceSize_ : cuts[std::size_t(k) - 1];
        if (const std::optional<CopyFailure> failure =
                copyPiece(begin, end, part->file.get(), part->end, partStart(k))) {
            abandon(*part, *failure);
            return false;
        }
        return closePart(*part);
    }

    static int removeCreated(Descriptor& part, const std::string& path)
    {
        ::close(part.release());
        return ::unlink(path.c_str()) == 0 ? 0 : errno;
    }

    static int truncateBack(Descriptor& part, off_t earlier)
    {
        while (::ftruncate(part.get(), earlier) != 0) {
            if (errno != EINTR) {
                return errno;
            }
        }
        return 0;
    }

    // Writes start, source bytes [begin, end) and the line end at offset at of the part file.
    std::optional<CopyFailure> copyPiece(std::int64_t begin, std::int64_t end, int part, off_t at,
                                         Bytes start)
    {
        if (!start.empty()) {
            if (const int error = writeFully(part, start, {}, at)) {
                return CopyFailure{error, -1, false};
            }
            at += off_t(start.size());
        }
        const std::int64_t length = end - begin;
        if (length < kernelCopyThreshold) {
            const auto size = static_cast<std::size_t>(length);
            const ssize_t got = readFully(source_.get(), buffer_.get(), size, begin);
            if (got < 0) {
                return CopyFailure{errno, -1, true};
            }
            if (std::size_t(got) < size) {
                return CopyFailure{0, begin + got, false};
            }
            if (const int error = writeFully(part, {buffer_.get(), size}, lineEnd_, at)) {
                return CopyFailure{error, -1, false};
            }
            return std::nullopt;
        }
        off_t in = begin;
        off_t out = at;
        while (in < end && kernelCopyWorks_) {
            const auto chunk =
                static_cast<std::size_t>(std::min<std::int64_t>(end - in, std::int64_t{1} << 30));
            const ssize_t copied = ::copy_file_range(source_.get(), &in, part, &out, chunk, 0);
            if (copied > 0) {
                continue;
            }
            if (copied < 0 && errno == EINTR) {
                continue;
            }
            // Nothing copied without an error may also be a file system that cannot copy
            // this file in the kernel; reading tells that apart from a shrunken source.
            if (copied < 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                kernelCopyWorks_ = false;
            }
            // Any other error may be the source's or the part's: copying the rest through the
            // buffer fails again at the side that is at fault and names it.
            break;
        }
        while (in < end) {
            const auto want =
                static_cast<std::size_t>(std::min<std::int64_t>(end - in, readBufferSize));
            const ssize_t got = readFully(source_.get(), buffer_.get(), want, in);
            if (got < 0) {
                return CopyFailure{errno, -1, true};
            }
            if (got == 0) {
                return CopyFailure{0, in, false};
            }
            if (const int error = writeFully(part, {buffer_.get(), std::size_t(got)}, {}, out)) {
                return CopyFailure{error, -1, false};
            }
            in += got;
            out += got;
        }
        if (const int error = writeFully(part, lineEnd_, {}, out)) {
            return CopyFailure{error, -1, false};
        }
        return std::nullopt;
    }

    const SplitRequest& request_;
    std::int32_t charsPerPart_;
    SplitOutcome outcome_;
    Descriptor source_;
    struct stat sourceStat_ {};
    std::int64_t sourceSize_ = 0;
    std::unique_ptr<unsigned char[]> buffer_;
    std::unique_ptr<CutScanner> scanner_;
    std::int32_t partCount_ = 0;
    bool kernelCopyWorks_ = true;
    SourceEncoding encoding_ = SourceEncoding::utf8;
    unsigned char byteOrderMark_[2] = {};
    Bytes lineEnd_ = crLf;
    Bytes laterPartStart_;
};

} // namespace

SplitOutcome splitIntoParts(const SplitRequest& request, std::int32_t charsPerPart)
{
    return SplitJob(request, charsPerPart).run();
}

} // namespace tarvimo
