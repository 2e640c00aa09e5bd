// How far the job's UTF-8 pass gets into a source before it gives up: the source read through
// buffers of the job's reading size, each scanned whole as the job scans it, with the source's
// size known, as the job knows it.
//
//   tarvimo_utf8_verdict FILE
//
// Prints one line: bytes=B verdict=utf8|not_utf8 settled=S buffers=K multi_byte=M ill_formed=E,
// where settled is the byte after the last character the pass took (where it gave up, or the
// end) and buffers how many reading buffers it had read by then. Exit status 0, or 2 when the
// file cannot be read.

#include "cut_scanner.h"
#include "engine_limits.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ios>
#include <optional>
#include <span>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarvimo_utf8_verdict FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    if (!in) {
        std::fprintf(stderr, "tarvimo_utf8_verdict: cannot open %s\n", argv[1]);
        return 2;
    }
    const std::int64_t size = in.tellg();
    in.seekg(0);
    tarvimo::CutScanner scanner(tarvimo::SourceEncoding::utf8, 1'000'000, 32768,
                                tarvimo::widestScanVectors(),
                                tarvimo::Utf8Judging{tarvimo::utf8DamageRatio, size});
    std::vector<unsigned char> buffer(tarvimo::readBufferSize);
    std::int64_t offset = 0;
    std::int64_t buffers = 0;
    bool utf8 = true;
    while (utf8 && offset < size) {
        // The undecided end of the last buffer is read again with the next, as the job does.
        in.seekg(offset);
        in.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        in.clear();
        if (got == 0) {
            std::fprintf(stderr, "tarvimo_utf8_verdict: cannot read %s\n", argv[1]);
            return 2;
        }
        ++buffers;
        const std::span<const unsigned char> bytes(buffer.data(), got);
        if (offset + std::int64_t(got) < size) {
            const std::optional<std::size_t> used = scanner.feedWhole(bytes);
            utf8 = used.has_value();
            offset += std::int64_t(used.value_or(got));
        } else {
            utf8 = scanner.feed(bytes) && scanner.finish();
            offset = size;
        }
    }
    std::printf("bytes=%lld verdict=%s settled=%lld buffers=%lld multi_byte=%lld ill_formed=%lld\n",
                static_cast<long long>(size), utf8 ? "utf8" : "not_utf8",
                static_cast<long long>(scanner.bytesSettled()), static_cast<long long>(buffers),
                static_cast<long long>(scanner.multiByteCharacters()),
                static_cast<long long>(scanner.illFormedSequences()));
    return 0;
}
