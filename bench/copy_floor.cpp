// The split job's file work without its scan: a floor for what any job that cuts a source into
// new part files can take on this machine, timed beside the engine and GNU `split`.
//
//   tarvimo_copy_floor --source FILE --folder DIR --parts N
//                      [--read-first | --one-pass | --two-threads]
//
// Cuts the source into N byte ranges of equal size (as `split -b` does, the last one shorter) and
// writes each into DIR/floorK.txt followed by CR LF, with the engine's system calls: a `stat` of
// every part path first, then per part an exclusive create, the bytes, and `close`. By default the
// bytes are copied inside the kernel (`copy_file_range`, then one `pwrite` of the CR LF), the
// cheapest move between files the system offers, which the engine does not use; with
// --read-first the whole source is read through one 128 KiB buffer before, and nothing is done
// with the bytes. With --one-pass the source is read once through the buffer and each stretch
// written from it into its part (`pwritev`, the CR LF with a part's last stretch), as the engine
// writes every source while it scans it. With --two-threads the parts are shared between two
// threads, odd numbers to one and even to the other, each reading its parts' ranges through a
// buffer of its own and writing them as --one-pass does, with no `stat` before: what the
// machine's two cores write doing no other work.
//
// Prints one line: parts=P wall_ms=T. Exit status 0 when every part was written.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <ratio>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::size_t bufferSize = std::size_t{128} << 10;

struct Options {
    std::string source, folder;
    long parts = 0;
    bool readFirst = false;
    bool onePass = false;
    bool twoThreads = false;
};

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr,
                 "tarvimo_copy_floor: %s\n"
                 "usage: tarvimo_copy_floor --source FILE --folder DIR --parts N "
                 "[--read-first | --one-pass | --two-threads]\n",
                 why);
    std::exit(2);
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--read-first" || arg == "--one-pass" || arg == "--two-threads") {
            (arg == "--one-pass"      ? options.onePass
             : arg == "--two-threads" ? options.twoThreads
                                      : options.readFirst) = true;
            continue;
        }
        if (i + 1 >= argc) {
            usage("option without a value");
        }
        const char* value = argv[++i];
        if (arg == "--source") {
            options.source = value;
        } else if (arg == "--folder") {
            options.folder = value;
        } else if (arg == "--parts") {
            char* end = nullptr;
            options.parts = std::strtol(value, &end, 10);
            if (end == value || *end != '\0' || options.parts < 1 || options.parts > 32767) {
                usage("--parts must be 1 to 32767");
            }
        } else {
            usage("unknown option");
        }
    }
    if (int(options.readFirst) + int(options.onePass) + int(options.twoThreads) > 1) {
        usage("--read-first, --one-pass and --two-threads exclude each other");
    }
    if (options.source.empty() || options.folder.empty() || options.parts == 0) {
        usage("--source, --folder and --parts are required");
    }
    return options;
}

bool fail(const std::string& what)
{
    std::perror(what.c_str());
    return false;
}

bool readWhole(int fd, off_t size, unsigned char* buffer)
{
    for (off_t offset = 0; offset < size;) {
        const ssize_t got = ::pread(fd, buffer, bufferSize, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        offset += got;
    }
    return true;
}

bool writeRange(int source, off_t begin, off_t end, const std::string& path)
{
    const int part =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0666);
    if (part < 0) {
        return fail(path);
    }
    off_t in = begin;
    off_t out = 0;
    while (in < end) {
        const ssize_t copied =
            ::copy_file_range(source, &in, part, &out, static_cast<std::size_t>(end - in), 0);
        if (copied < 0 && errno == EINTR) {
            continue;
        }
        if (copied <= 0) {
            ::close(part);
            return fail(path);
        }
    }
    if (::pwrite(part, "\r\n", 2, out) != 2) {
        ::close(part);
        return fail(path);
    }
    return ::close(part) == 0 || fail(path);
}

// Writes size bytes and, when last, CR LF at the end of a part file; false when that fails.
bool writePiece(int part, const unsigned char* bytes, std::size_t size, bool last, off_t& at)
{
    iovec pieces[2] = {{const_cast<unsigned char*>(bytes), size},
                       {const_cast<char*>("\r\n"), last ? std::size_t{2} : std::size_t{0}}};
    const auto total = static_cast<ssize_t>(size + pieces[1].iov_len);
    const ssize_t put = total == 0 ? 0 : ::pwritev(part, pieces, 2, at);
    at += put;
    return put == total;
}

// Reads the source once, writing each range from the buffer as its bytes arrive.
bool writeInOnePass(int source, off_t size, off_t rangeSize, long parts, unsigned char* buffer,
                    const std::function<std::string(long)>& pathOf, long& written)
{
    int part = -1;
    off_t at = 0;
    for (off_t offset = 0; offset < size;) {
        const ssize_t got = ::pread(source, buffer, bufferSize, offset);
        if (got <= 0) {
            return fail("read");
        }
        for (off_t from = offset; from < offset + got;) {
            const long k = from / rangeSize + 1;
            const off_t rangeEnd = std::min<off_t>(size, k * rangeSize);
            const off_t to = std::min<off_t>(rangeEnd, offset + got);
            if (part < 0) {
                part = ::open(pathOf(k).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0666);
                at = 0;
                if (part < 0) {
                    return fail(pathOf(k));
                }
            }
            if (!writePiece(part, buffer + (from - offset), std::size_t(to - from), to == rangeEnd,
                            at)) {
                ::close(part);
                return fail(pathOf(k));
            }
            if (to == rangeEnd) {
                if (::close(part) != 0) {
                    return fail(pathOf(k));
                }
                part = -1;
                ++written;
            }
            from = to;
        }
        offset += got;
    }
    return written == parts;
}

// Writes the parts of one parity, reading each one's range through buffer; the parts written.
long writeEveryOther(int source, off_t size, off_t rangeSize, long parts, long first,
                     unsigned char* buffer, const std::function<std::string(long)>& pathOf)
{
    long written = 0;
    for (long k = first; k <= parts; k += 2) {
        const off_t begin = std::min<off_t>(size, (k - 1) * rangeSize);
        const off_t end = std::min<off_t>(size, begin + rangeSize);
        const int part = ::open(pathOf(k).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (part < 0) {
            fail(pathOf(k));
            return written;
        }
        off_t at = 0;
        bool whole = false;
        off_t from = begin;
        do {
            const auto want = static_cast<std::size_t>(std::min<off_t>(end - from, bufferSize));
            const ssize_t got = want == 0 ? 0 : ::pread(source, buffer, want, from);
            whole = got == ssize_t(want) &&
                    writePiece(part, buffer, want, from + off_t(want) == end, at);
            from += off_t(want);
        } while (whole && from < end);
        if (::close(part) != 0 || !whole) {
            fail(pathOf(k));
            return written;
        }
        ++written;
    }
    return written;
}

int run(const Options& options)
{
    const int source = ::open(options.source.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat sourceStat {};
    if (source < 0 || ::fstat(source, &sourceStat) != 0) {
        fail(options.source);
        return 1;
    }
    const off_t size = sourceStat.st_size;
    const off_t rangeSize = (size + options.parts - 1) / options.parts;
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(bufferSize);
    const std::function<std::string(long)> pathOf = [&](long k) {
        return options.folder + "/floor" + std::to_string(k) + ".txt";
    };

    const auto started = std::chrono::steady_clock::now();
    if (options.readFirst && !readWhole(source, size, buffer.get())) {
        fail(options.source);
        return 1;
    }
    long sameAsSource = 0;
    for (long k = 1; !options.twoThreads && k <= options.parts; ++k) {
        struct stat partStat {};
        if (::stat(pathOf(k).c_str(), &partStat) == 0 && partStat.st_ino == sourceStat.st_ino &&
            partStat.st_dev == sourceStat.st_dev) {
            ++sameAsSource;
        }
    }
    if (sameAsSource != 0) {
        std::fprintf(stderr, "a part path names the source\n");
        return 1;
    }
    long written = 0;
    if (options.twoThreads) {
        const auto otherBuffer = std::make_unique_for_overwrite<unsigned char[]>(bufferSize);
        long otherWritten = 0;
        std::thread other([&] {
            otherWritten = writeEveryOther(source, size, rangeSize, options.parts, 2,
                                           otherBuffer.get(), pathOf);
        });
        written = writeEveryOther(source, size, rangeSize, options.parts, 1, buffer.get(), pathOf);
        other.join();
        written += otherWritten;
    }
    if (options.onePass) {
        writeInOnePass(source, size, rangeSize, options.parts, buffer.get(), pathOf, written);
    }
    for (long k = written + 1; !options.onePass && !options.twoThreads && k <= options.parts; ++k) {
        const off_t begin = std::min<off_t>(size, (k - 1) * rangeSize);
        const off_t end = std::min<off_t>(size, begin + rangeSize);
        if (!writeRange(source, begin, end, pathOf(k))) {
            break;
        }
        ++written;
    }
    const auto ended = std::chrono::steady_clock::now();
    ::close(source);

    std::printf("parts=%ld wall_ms=%.1f\n", written,
                std::chrono::duration<double, std::milli>(ended - started).count());
    return written == options.parts ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    return run(parseOptions(argc, argv));
}
