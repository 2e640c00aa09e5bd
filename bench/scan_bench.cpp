// Throughput of the engine's cut scan alone (no file access): 256 MiB fed through one 128 KiB
// buffer, as the split job feeds it what each read has just brought into the cache, with about
// 2,600 parts' worth of cuts to find. The buffer holds the same generated text for every feed:
// scanning a large text held in memory would measure the memory, not the scan. Every kind of
// text is scanned with every vector width this build and processor have, and the UTF-8 novel
// also with stray bytes in it: a few to a buffer, as a novel saved from the web has them, and
// nearly as many as the damage ratio allows.

#include "cut_scanner.h"
#include "engine_limits.h"
#include "novel_text.h"

#include <benchmark/benchmark.h>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using tarvimo::CutScanner;
using tarvimo::ScanVectors;
using tarvimo::SourceEncoding;
using tarvimo::bench::TextKind;

constexpr auto textSize = static_cast<std::int64_t>(tarvimo::readBufferSize);
constexpr std::int64_t feeds = 2048; // 256 MiB in all

struct Text {
    std::string bytes;
    std::int64_t units = 0;
};

const Text& textOf(TextKind kind)
{
    static Text texts[6];
    Text& text = texts[static_cast<int>(kind)];
    if (text.bytes.empty()) {
        text.bytes.reserve(textSize);
        text.units = tarvimo::bench::generateText(
            kind, textSize, 20240601, [&](std::string_view piece) { text.bytes.append(piece); });
    }
    return text;
}

// The UTF-8 novel with a stray 0xFF, one character of its own, before the first character that
// begins at or after every strayEvery bytes.
Text damagedUtf8(std::size_t strayEvery)
{
    const Text& novel = textOf(TextKind::utf8Novel);
    Text text;
    text.units = novel.units;
    std::size_t next = strayEvery;
    for (const char b : novel.bytes) {
        if (text.bytes.size() >= next && (static_cast<unsigned char>(b) & 0xC0) != 0x80) {
            text.bytes += '\xFF';
            ++text.units;
            next = text.bytes.size() + strayEvery;
        }
        text.bytes += b;
    }
    return text;
}

void scanText(benchmark::State& state, const Text& text, SourceEncoding source, ScanVectors vectors)
{
    const auto* data = reinterpret_cast<const unsigned char*>(text.bytes.data());
    // The generated text ends on a whole character, so the feeds join into well-formed text.
    const std::int64_t units = text.units * feeds;
    const std::int64_t unitsPerPart = (units + 2599) / 2600;
    for (auto _ : state) {
        CutScanner scanner(source, unitsPerPart, 32767, vectors);
        bool wellFormed = true;
        for (std::int64_t i = 0; i < feeds; ++i) {
            wellFormed = scanner.feed(std::span(data, text.bytes.size())) && wellFormed;
        }
        wellFormed = scanner.finish() && wellFormed;
        benchmark::DoNotOptimize(wellFormed);
        benchmark::DoNotOptimize(scanner.cuts().data());
        if (scanner.units() != units || !wellFormed) {
            state.SkipWithError("the scan counted a different number of characters");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * feeds *
                            static_cast<std::int64_t>(text.bytes.size()));
}

void scan(benchmark::State& state, TextKind kind, SourceEncoding source, ScanVectors vectors)
{
    scanText(state, textOf(kind), source, vectors);
}

void scanDamaged(benchmark::State& state, std::size_t strayEvery, ScanVectors vectors)
{
    static std::vector<std::pair<std::size_t, Text>> texts;
    for (const auto& [every, text] : texts) {
        if (every == strayEvery) {
            scanText(state, text, SourceEncoding::utf8, vectors);
            return;
        }
    }
    texts.emplace_back(strayEvery, damagedUtf8(strayEvery));
    scanText(state, texts.back().second, SourceEncoding::utf8, vectors);
}

struct Case {
    TextKind kind;
    SourceEncoding source;
    const char* readAs; // added to the name where the text could be read otherwise
};

void registerCases()
{
    const Case cases[] = {
        {TextKind::gb2312Novel, SourceEncoding::gb18030, ""},
        {TextKind::gbkNovel, SourceEncoding::gb18030, ""},
        {TextKind::latinBetweenHanzi, SourceEncoding::gb18030, ""},
        {TextKind::utf8Novel, SourceEncoding::utf8, ""},
        {TextKind::utf16leNovel, SourceEncoding::utf16le, ""},
        {TextKind::ascii, SourceEncoding::gb18030, "_as_gb18030"},
        {TextKind::ascii, SourceEncoding::utf8, "_as_utf8"},
    };
    for (const Case& c : cases) {
        for (const ScanVectors vectors : tarvimo::availableScanVectors()) {
            const std::string name = "scan/" + std::string(tarvimo::bench::textKindName(c.kind)) +
                                     c.readAs + "/" +
                                     std::string(tarvimo::scanVectorsName(vectors));
            benchmark::RegisterBenchmark(name.c_str(), scan, c.kind, c.source, vectors)
                ->Unit(benchmark::kMillisecond);
        }
    }
    // Four stray bytes a buffer, and 36, where the ratio allows some 43.
    const std::pair<const char*, std::size_t> damage[] = {
        {"utf8_novel_stray_bytes", 32 << 10},
        {"utf8_novel_most_damage", 3600},
    };
    for (const auto& [kind, every] : damage) {
        for (const ScanVectors vectors : tarvimo::availableScanVectors()) {
            const std::string name =
                "scan/" + std::string(kind) + "/" + std::string(tarvimo::scanVectorsName(vectors));
            benchmark::RegisterBenchmark(name.c_str(), scanDamaged, every, vectors)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    registerCases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
