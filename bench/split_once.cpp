// Runs one split job through the engine and reports how long it took and how much memory the
// process held at its peak, for the comparison script.
//
//   tarvimo_split_once --source FILE --folder DIR --base NAME --chars N [--verify]
//
// Prints one line: parts=P completed=0|1 wall_ms=T peak_rss_kib=R start_rss_kib=S, where
// start_rss_kib is the peak before the job (libraries and start-up) and peak_rss_kib the peak
// once it has returned. With --verify, which expects the folder to have held none of these
// parts before, every part is then read back and compared byte for byte with what the shared
// reference cutter gives; that check is not timed and does not count in the peak. The exit
// status is 0 only when the job completed (and, with --verify, the parts match).

#include "engine.h"
#include "part_path.h"
#include "reference_cutter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <ratio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <unicode/ustring.h>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    std::string source, folder, base;
    std::int32_t chars = 0;
    bool verify = false;
};

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr,
                 "tarvimo_split_once: %s\n"
                 "usage: tarvimo_split_once --source FILE --folder DIR --base NAME --chars N "
                 "[--verify]\n",
                 why);
    std::exit(2);
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    bool haveChars = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--verify") {
            options.verify = true;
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
        } else if (arg == "--base") {
            options.base = value;
        } else if (arg == "--chars") {
            char* end = nullptr;
            errno = 0;
            const long parsed = std::strtol(value, &end, 10);
            if (errno != 0 || end == value || *end != '\0' || parsed < INT32_MIN ||
                parsed > INT32_MAX) {
                usage("--chars must be a signed 32-bit integer");
            }
            options.chars = static_cast<std::int32_t>(parsed);
            haveChars = true;
        } else {
            usage("unknown option");
        }
    }
    if (options.source.empty() || options.folder.empty() || !haveChars) {
        usage("--source, --folder and --chars are required");
    }
    return options;
}

std::u16string fromUtf8(std::string_view text)
{
    std::u16string result(text.size(), u'\0');
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(result.data(), static_cast<std::int32_t>(result.size()), &length, text.data(),
                  static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("argument is not valid UTF-8: " + std::string(text));
    }
    result.resize(static_cast<std::size_t>(length));
    return result;
}

std::string toUtf8(std::u16string_view text)
{
    std::string result(text.size() * 3, '\0');
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(result.data(), static_cast<std::int32_t>(result.size()), &length, text.data(),
                static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        return "(text not convertible)";
    }
    result.resize(static_cast<std::size_t>(length));
    return result;
}

long peakRssKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Reads a whole file in pieces, handing each piece to the sink; false when it cannot be read.
template <typename Sink> bool readAll(const std::string& path, std::vector<char>& buffer, Sink sink)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    ::close(fd);
    return ok;
}

// True when the job wrote exactly the parts the reference cutter gives: their number and every
// part's bytes (the folder held none of them before). The peak memory is read before this.
bool partsAsReference(const Options& options, std::int32_t parts)
{
    std::vector<char> buffer(1 << 20);
    std::string source;
    if (!readAll(options.source, buffer, [&](std::string_view piece) { source.append(piece); })) {
        std::fprintf(stderr, "cannot read %s\n", options.source.c_str());
        return false;
    }
    const tarvimo::reference::Plan plan = tarvimo::reference::plan(source, options.chars);
    if (plan.partCount != parts) {
        std::fprintf(stderr, "%d parts written, %lld due\n", parts,
                     static_cast<long long>(plan.partCount));
        return false;
    }
    const std::u16string folder = fromUtf8(options.folder);
    const std::u16string base = fromUtf8(options.base);
    for (std::int32_t k = 1; k <= parts; ++k) {
        const std::string path = toUtf8(tarvimo::partPath(folder, base, k));
        std::string part;
        if (!readAll(path, buffer, [&](std::string_view piece) { part.append(piece); }) ||
            part != tarvimo::reference::partBytes(source, plan, k)) {
            std::fprintf(stderr, "%s is not the reference's part %d\n", path.c_str(), k);
            return false;
        }
    }
    return true;
}

int run(const Options& options)
{
    const tarvimo::SplitRequest request{fromUtf8(options.source), fromUtf8(options.folder),
                                        std::u16string(), fromUtf8(options.base)};
    const long startRss = peakRssKib();
    const auto started = std::chrono::steady_clock::now();
    const tarvimo::SplitOutcome outcome = tarvimo::splitIntoParts(request, options.chars);
    const auto ended = std::chrono::steady_clock::now();
    const long peakRss = peakRssKib();

    const double wallMs = std::chrono::duration<double, std::milli>(ended - started).count();
    std::printf("parts=%d completed=%d wall_ms=%.1f peak_rss_kib=%ld start_rss_kib=%ld\n",
                outcome.partsWritten, outcome.completed ? 1 : 0, wallMs, peakRss, startRss);
    if (!outcome.completed) {
        std::fprintf(stderr, "failed: %s\n", toUtf8(outcome.failureDetail).c_str());
        return 1;
    }
    if (options.verify) {
        if (!partsAsReference(options, outcome.partsWritten)) {
            return 1;
        }
        std::printf("verified: every part is the reference cutter's\n");
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(parseOptions(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarvimo_split_once: %s\n", error.what());
        return 2;
    }
}
