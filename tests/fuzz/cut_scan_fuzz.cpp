// Arbitrary bytes through CutScanner, in every encoding, any part size and any buffer splits.
//
// Input: a 12-byte header, then the source bytes.
//   byte 0        bit 0: 0 UTF-8, 1 GB18030 (with bit 2: 0 UTF-16LE, 1 UTF-16BE); bit 1: take
//                 the part size whole from bytes 1–8; bit 2: UTF-16; bit 3: UTF-8 with any
//                 amount of damage (a ratio of 0), so that its grouping is checked on every
//                 input; bit 4: the scanner knows the source's size, and may give up early
//   bytes 1–8     the part size, a signed 64-bit little-endian number; without bit 1 only its
//                 low six bits count, as 1 to 64, so that cuts come often
//   bytes 9–10    seed of the buffer lengths the source is fed in
//   byte 11       most cuts kept: 0 to 127 as it stands, 128 and up without limit
//
// The cuts must not depend on how the bytes are split into buffers, nor on the vector width
// the scanner counts with; they must match a plain walk over the characters by the byte rules,
// and the shared reference cutter (ICU, and the byte rules where ICU refuses). Whether a source
// is UTF-8 must not depend on them either, and must be what the damage ratio says of the
// reference's characters.

#include "cut_scanner.h"
#include "fuzz_check.h"
#include "reference_cutter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tarvimo::CutScanner;
using tarvimo::SourceEncoding;
using Cuts = std::vector<std::int64_t>;
using Bytes = std::span<const unsigned char>;

constexpr std::size_t headerSize = 12;

struct Scan {
    bool wellFormed = false;
    std::int64_t units = 0;
    Cuts cuts;
    std::int64_t multiByte = 0; // in UTF-8: well-formed characters of more than one byte
    std::int64_t illFormed = 0; // and ill-formed sequences
};

// What the scanner finds when the source is fed in buffers of the given lengths, the last one
// taking whatever is left.
Scan scanInPieces(SourceEncoding encoding, std::int64_t n, std::size_t maxCuts, Bytes source,
                  const std::vector<std::size_t>& lengths, tarvimo::Utf8Judging judging,
                  tarvimo::ScanVectors vectors = tarvimo::widestScanVectors())
{
    CutScanner scanner(encoding, n, maxCuts, vectors, judging);
    Scan scan;
    std::size_t at = 0;
    bool fed = true;
    for (const std::size_t length : lengths) {
        const std::size_t take = std::min(length, source.size() - at);
        fed = scanner.feed(source.subspan(at, take));
        at += take;
        if (!fed) {
            break;
        }
    }
    if (fed && at < source.size()) {
        fed = scanner.feed(source.subspan(at));
    }
    scan.wellFormed = fed && scanner.finish();
    scan.units = scanner.units();
    scan.cuts = scanner.cuts();
    scan.multiByte = scanner.multiByteCharacters();
    scan.illFormed = scanner.illFormedSequences();
    return scan;
}

// Buffer lengths from a seed: mostly a few bytes, so characters straddle buffers, and now and
// then long enough for the 64-byte blocks.
std::vector<std::size_t> bufferLengths(std::uint32_t seed, std::size_t total)
{
    std::vector<std::size_t> lengths;
    std::uint32_t state = seed * 2654435761u + 1;
    std::size_t sum = 0;
    while (sum < total) {
        state = state * 1103515245u + 12345u;
        const std::uint32_t r = state >> 8;
        std::size_t length;
        switch (r % 4) {
        case 0:
            length = r % 5; // an empty buffer as well
            break;
        case 1:
            length = 60 + (r >> 4) % 16;
            break;
        case 2:
            length = 128 + (r >> 4) % 200;
            break;
        default:
            length = 1 + (r >> 4) % 12;
            break;
        }
        lengths.push_back(length);
        sum += length;
    }
    return lengths;
}

// The cut after units n, 2n… of a text whose characters start at starts (with the end of the
// source last) and whose units up to each start are unitsBefore: the first character start at
// or past the target, which moves a target inside a surrogate pair to the pair's end.
Cuts cutsOfUnits(const std::vector<std::int64_t>& starts, const std::vector<std::int64_t>& unitsAt,
                 std::int64_t n, std::size_t maxCuts)
{
    Cuts cuts;
    const std::int64_t total = unitsAt.back();
    std::size_t i = 0;
    for (std::int64_t target = n; target <= total && cuts.size() < maxCuts; target += n) {
        while (unitsAt[i] < target) {
            ++i;
        }
        cuts.push_back(starts[i]);
        if (target > std::numeric_limits<std::int64_t>::max() - n) {
            break;
        }
    }
    return cuts;
}

// The characters one by one by the encoding's byte rules, each seeing every byte after it; in
// UTF-8 an ill-formed sequence is one character of one unit, and the source UTF-8 while its
// multi-byte characters number at least damageRatio times those.
struct Walk {
    bool wellFormed = true;
    std::int64_t multiByte = 0;
    std::int64_t illFormed = 0;
    std::vector<std::int64_t> starts{0};  // each character's first byte, then the end
    std::vector<std::int64_t> unitsAt{0}; // units before each entry of starts
};

Walk walkCharacters(SourceEncoding encoding, Bytes source, std::int64_t damageRatio)
{
    Walk walk;
    std::int64_t multiByte = 0;
    std::int64_t illFormed = 0;
    std::size_t at = 0;
    while (at < source.size()) {
        const unsigned char* p = source.data() + at;
        const std::size_t available = source.size() - at;
        int length;
        int units;
        if (encoding == SourceEncoding::gb18030) {
            length = tarvimo::gb18030CharLength(p, available);
            // A sequence cut off by the end of the source: its first byte stands alone.
            length = length == 0 ? 1 : length;
            units = tarvimo::gb18030CharUnits(p[0], length);
        } else if (encoding != SourceEncoding::utf8) {
            length = tarvimo::utf16CharLength(p, available, encoding == SourceEncoding::utf16be);
            // A high surrogate cut off by the end stands alone, as does a last odd byte.
            length = length == 0 ? int(std::min<std::size_t>(available, 2)) : length;
            units = length == 4 ? 2 : 1;
        } else {
            length = tarvimo::utf8CharLength(p, available);
            // Cut off by the end of the source: the bytes left are one ill-formed sequence.
            length = length == 0 ? -int(available) : length;
            units = length < 0 ? 1 : tarvimo::utf8CharUnits(length);
            illFormed += length < 0 ? 1 : 0;
            multiByte += length > 1 ? 1 : 0;
            length = length < 0 ? -length : length;
        }
        TARVIMO_FUZZ_CHECK(length >= 1 && std::size_t(length) <= available);
        at += std::size_t(length);
        walk.starts.push_back(std::int64_t(at));
        walk.unitsAt.push_back(walk.unitsAt.back() + units);
    }
    walk.wellFormed = multiByte >= damageRatio * illFormed;
    walk.multiByte = multiByte;
    walk.illFormed = illFormed;
    return walk;
}

tarvimo::reference::Encoding referenceEncoding(SourceEncoding encoding)
{
    switch (encoding) {
    case SourceEncoding::utf8:
        return tarvimo::reference::Encoding::utf8;
    case SourceEncoding::gb18030:
        return tarvimo::reference::Encoding::gb18030;
    case SourceEncoding::utf16le:
        return tarvimo::reference::Encoding::utf16le;
    case SourceEncoding::utf16be:
        return tarvimo::reference::Encoding::utf16be;
    }
    std::abort();
}

// The reference cutter's units and cuts for the source in the scanner's encoding; a UTF-8
// source is UTF-8 when the reference's well-formed multi-byte characters number at least
// damageRatio times its ill-formed sequences.
void checkAgainstReference(SourceEncoding encoding, Bytes source, std::int64_t n,
                           std::size_t maxCuts, std::int64_t damageRatio, const Scan& scan)
{
    const std::string_view bytes(reinterpret_cast<const char*>(source.data()), source.size());
    const auto wanted = referenceEncoding(encoding);
    if (encoding == SourceEncoding::utf8) {
        std::int64_t multiByte = 0;
        std::int64_t illFormed = 0;
        for (const auto& c : tarvimo::reference::characters(bytes, wanted)) {
            illFormed += c.illFormed ? 1 : 0;
            multiByte += !c.illFormed && source[std::size_t(c.offset)] >= 0x80 ? 1 : 0;
        }
        const bool utf8 = multiByte >= damageRatio * illFormed;
        TARVIMO_FUZZ_CHECK(scan.wellFormed == utf8);
        if (!utf8) {
            return;
        }
    }
    const tarvimo::reference::Plan plan = tarvimo::reference::plan(bytes, n, wanted, maxCuts);
    TARVIMO_FUZZ_CHECK(scan.units == plan.units);
    TARVIMO_FUZZ_CHECK(scan.cuts == plan.cuts);
}

template <class T> T littleEndian(const std::uint8_t* p)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= std::uint64_t(p[i]) << (8 * i);
    }
    return static_cast<T>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < headerSize) {
        return 0;
    }
    const bool utf16 = (data[0] & 4) != 0;
    const bool odd = (data[0] & 1) != 0;
    const SourceEncoding encoding = utf16
                                        ? (odd ? SourceEncoding::utf16be : SourceEncoding::utf16le)
                                    : odd ? SourceEncoding::gb18030
                                          : SourceEncoding::utf8;
    const std::int64_t rawN = littleEndian<std::int64_t>(data + 1);
    const std::int64_t n = (data[0] & 2) != 0 ? rawN : 1 + (rawN & 63);
    const auto seed = littleEndian<std::uint16_t>(data + 9);
    const std::size_t maxCuts = data[11] < 128 ? data[11] : std::numeric_limits<std::size_t>::max();
    const Bytes source(data + headerSize, size - headerSize);
    tarvimo::Utf8Judging judging;
    if ((data[0] & 8) != 0) {
        judging.damageRatio = 0;
    }
    if ((data[0] & 16) != 0) {
        judging.sourceSize = std::int64_t(source.size());
    }

    const Scan whole = scanInPieces(encoding, n, maxCuts, source, {source.size()}, judging);
    const Scan pieces =
        scanInPieces(encoding, n, maxCuts, source, bufferLengths(seed, source.size()), judging);
    const Scan bytes = scanInPieces(encoding, n, maxCuts, source,
                                    std::vector<std::size_t>(source.size(), 1), judging);
    TARVIMO_FUZZ_CHECK(whole.wellFormed == pieces.wellFormed);
    TARVIMO_FUZZ_CHECK(whole.wellFormed == bytes.wellFormed);
    // Once a UTF-8 source proves too damaged the job starts again as GB18030, so nothing found
    // before then is used.
    if (whole.wellFormed) {
        TARVIMO_FUZZ_CHECK(pieces.units == whole.units && pieces.cuts == whole.cuts);
        TARVIMO_FUZZ_CHECK(bytes.units == whole.units && bytes.cuts == whole.cuts);
        // The counts the verdict rests on, however the bytes come and whichever width counts.
        TARVIMO_FUZZ_CHECK(pieces.multiByte == whole.multiByte &&
                           bytes.multiByte == whole.multiByte);
        TARVIMO_FUZZ_CHECK(pieces.illFormed == whole.illFormed &&
                           bytes.illFormed == whole.illFormed);
    }
    TARVIMO_FUZZ_CHECK(encoding == SourceEncoding::utf8 || whole.wellFormed);
    // The scanner counts with the widest vectors the processor has; every other width, and
    // none, must find the same.
    for (const tarvimo::ScanVectors vectors : tarvimo::availableScanVectors()) {
        const Scan other =
            scanInPieces(encoding, n, maxCuts, source, {source.size()}, judging, vectors);
        TARVIMO_FUZZ_CHECK(other.wellFormed == whole.wellFormed);
        if (whole.wellFormed) {
            TARVIMO_FUZZ_CHECK(other.units == whole.units && other.cuts == whole.cuts);
            TARVIMO_FUZZ_CHECK(other.multiByte == whole.multiByte &&
                               other.illFormed == whole.illFormed);
        }
    }

    const Walk walk = walkCharacters(encoding, source, judging.damageRatio);
    TARVIMO_FUZZ_CHECK(whole.wellFormed == walk.wellFormed);
    if (whole.wellFormed) {
        const std::int64_t partSize = std::max<std::int64_t>(n, 1);
        TARVIMO_FUZZ_CHECK(whole.units == walk.unitsAt.back());
        TARVIMO_FUZZ_CHECK(whole.multiByte == walk.multiByte && whole.illFormed == walk.illFormed);
        TARVIMO_FUZZ_CHECK(whole.cuts == cutsOfUnits(walk.starts, walk.unitsAt, partSize, maxCuts));
        // Increasing, inside the source, each at a character's start or the end; one for every
        // whole part's worth of units, up to the most kept.
        TARVIMO_FUZZ_CHECK(std::is_sorted(whole.cuts.begin(), whole.cuts.end()));
        for (const std::int64_t cut : whole.cuts) {
            TARVIMO_FUZZ_CHECK(std::binary_search(walk.starts.begin(), walk.starts.end(), cut));
        }
        TARVIMO_FUZZ_CHECK(whole.cuts.size() ==
                           std::min<std::uint64_t>(maxCuts, std::uint64_t(whole.units / partSize)));
        checkAgainstReference(encoding, source, partSize, maxCuts, judging.damageRatio, whole);
    } else {
        checkAgainstReference(encoding, source, std::max<std::int64_t>(n, 1), maxCuts,
                              judging.damageRatio, whole);
    }
    return 0;
}
