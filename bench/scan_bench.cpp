// Throughput of the engine's cut scan alone (no file access), over generated text held in
// memory and fed in 1 MiB pieces as the split job reads it, with about 2,600 parts' worth of
// cuts to find. Shows how much of a job's time the scan takes against the copying.

#include "char_scan.h"
#include "novel_text.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <span>
#include <string>

namespace {

using tarvimo::CutScanner;
using tarvimo::SourceEncoding;
using tarvimo::bench::generateNovel;
using tarvimo::bench::NovelEncoding;

constexpr std::int64_t textSize = 64 << 20;
constexpr std::size_t pieceSize = 1 << 20;

struct Text {
    std::string bytes;
    std::int64_t units = 0;
};

const Text& textOf(NovelEncoding encoding)
{
    static Text texts[3];
    Text& text = texts[static_cast<int>(encoding)];
    if (text.bytes.empty()) {
        text.bytes.reserve(textSize);
        text.units = generateNovel(encoding, textSize, 20240601,
                                   [&](std::string_view piece) { text.bytes.append(piece); });
    }
    return text;
}

void scan(benchmark::State& state, NovelEncoding novel, SourceEncoding source)
{
    const Text& text = textOf(novel);
    const auto* data = reinterpret_cast<const unsigned char*>(text.bytes.data());
    const std::int64_t unitsPerPart = (text.units + 2599) / 2600;
    for (auto _ : state) {
        CutScanner scanner(source, unitsPerPart, 32767);
        bool wellFormed = true;
        for (std::size_t at = 0; at < text.bytes.size(); at += pieceSize) {
            const std::size_t size = std::min(pieceSize, text.bytes.size() - at);
            wellFormed = scanner.feed(std::span(data + at, size)) && wellFormed;
        }
        wellFormed = scanner.finish() && wellFormed;
        benchmark::DoNotOptimize(wellFormed);
        benchmark::DoNotOptimize(scanner.cuts().data());
        if (scanner.units() != text.units && wellFormed) {
            state.SkipWithError("the scan counted a different number of characters");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.bytes.size()));
}

BENCHMARK_CAPTURE(scan, gb18030_novel, NovelEncoding::gb18030, SourceEncoding::gb18030)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, utf8_novel, NovelEncoding::utf8, SourceEncoding::utf8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, gb18030_ascii, NovelEncoding::ascii, SourceEncoding::gb18030)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, utf8_ascii, NovelEncoding::ascii, SourceEncoding::utf8)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
