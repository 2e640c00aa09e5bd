// Throughput of the engine's cut scan alone (no file access): 256 MiB fed through one 128 KiB
// buffer, as the split job feeds what each read has just brought into the cache, with about
// 2,600 parts' worth of cuts to find. The buffer holds the same generated text for every feed:
// scanning a large text held in memory would measure the memory, not the scan.

#include "char_scan.h"
#include "novel_text.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <span>
#include <string>

namespace {

using tarvimo::CutScanner;
using tarvimo::SourceEncoding;
using tarvimo::bench::generateNovel;
using tarvimo::bench::NovelEncoding;

constexpr std::int64_t textSize = 128 << 10; // the job's reading buffer
constexpr std::int64_t feeds = 2048;         // 256 MiB in all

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

void scan(benchmark::State& state, NovelEncoding novel, SourceEncoding source,
          tarvimo::ScanVectors vectors)
{
    if (!tarvimo::scanVectorsAvailable(vectors)) {
        state.SkipWithError("this processor lacks these vector instructions");
        return;
    }
    const tarvimo::ScanVectors before = tarvimo::useScanVectors(vectors);
    const Text& text = textOf(novel);
    const auto* data = reinterpret_cast<const unsigned char*>(text.bytes.data());
    // The generated text ends on a whole character, so the feeds join into well-formed text.
    const std::int64_t units = text.units * feeds;
    const std::int64_t unitsPerPart = (units + 2599) / 2600;
    for (auto _ : state) {
        CutScanner scanner(source, unitsPerPart, 32767);
        bool wellFormed = true;
        for (std::int64_t i = 0; i < feeds; ++i) {
            wellFormed = scanner.feed(std::span(data, text.bytes.size())) && wellFormed;
        }
        wellFormed = scanner.finish() && wellFormed;
        benchmark::DoNotOptimize(wellFormed);
        benchmark::DoNotOptimize(scanner.cuts().data());
        if (scanner.units() != units && wellFormed) {
            state.SkipWithError("the scan counted a different number of characters");
            break;
        }
    }
    tarvimo::useScanVectors(before);
    state.SetBytesProcessed(state.iterations() * feeds *
                            static_cast<std::int64_t>(text.bytes.size()));
}

// The widest vectors the processor has, which the job uses, and the baseline ones beside them.
#define TARVIMO_SCAN_CASES(name, novel, source)                                                    \
    BENCHMARK_CAPTURE(scan, name, novel, source, tarvimo::ScanVectors::avx2)                       \
        ->Unit(benchmark::kMillisecond);                                                           \
    BENCHMARK_CAPTURE(scan, name##_baseline, novel, source, tarvimo::ScanVectors::baseline)        \
        ->Unit(benchmark::kMillisecond)

TARVIMO_SCAN_CASES(gb18030_novel, NovelEncoding::gb18030, SourceEncoding::gb18030);
TARVIMO_SCAN_CASES(utf8_novel, NovelEncoding::utf8, SourceEncoding::utf8);
TARVIMO_SCAN_CASES(gb18030_ascii, NovelEncoding::ascii, SourceEncoding::gb18030);
TARVIMO_SCAN_CASES(utf8_ascii, NovelEncoding::ascii, SourceEncoding::utf8);

} // namespace

BENCHMARK_MAIN();
