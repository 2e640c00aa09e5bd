#include "char_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvimo {

namespace {

constexpr std::int64_t noMoreCuts = std::numeric_limits<std::int64_t>::max();

// Byte classes of GB18030 by position in a sequence.
enum : unsigned char {
    leadByte = 1,  // 0x81–0xFE: first byte of a 2- or 4-byte sequence, third of a 4-byte one
    trailByte = 2, // 0x40–0x7E, 0x80–0xFE: second byte of a 2-byte sequence
    digitByte = 4, // 0x30–0x39: second and fourth byte of a 4-byte sequence
};

constexpr std::array<unsigned char, 256> gbClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned char c = 0;
        if (b >= 0x81 && b <= 0xFE) {
            c |= leadByte;
        }
        if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE)) {
            c |= trailByte;
        }
        if (b >= 0x30 && b <= 0x39) {
            c |= digitByte;
        }
        classes[b] = c;
    }
    return classes;
}();

// The bodies of the public length functions, here so that the scanning loops inline them.
[[gnu::always_inline]] inline int gbLength(const unsigned char* p, std::size_t available)
{
    if (!(gbClasses[p[0]] & leadByte)) {
        return 1;
    }
    if (available < 2) {
        return 0;
    }
    const unsigned char second = gbClasses[p[1]];
    if (second & trailByte) {
        return 2;
    }
    if (!(second & digitByte)) {
        return 1;
    }
    if (available < 3) {
        return 0;
    }
    if (!(gbClasses[p[2]] & leadByte)) {
        return 1;
    }
    if (available < 4) {
        return 0;
    }
    return (gbClasses[p[3]] & digitByte) ? 4 : 1;
}

// Four-byte codes from 0x90308130 on stand for characters beyond the BMP.
[[gnu::always_inline]] inline int gbUnits(unsigned char lead, int length)
{
    return length == 4 && lead > 0x84 ? 2 : 1;
}

[[gnu::always_inline]] inline int utf8Length(const unsigned char* p, std::size_t available)
{
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        return 1;
    }
    // Ranges of the second byte that rule out overlong forms, surrogates and code points
    // beyond U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0xC2 || lead >= 0xF5) {
        return -1;
    }
    int length;
    if (lead < 0xE0) {
        length = 2;
    } else if (lead < 0xF0) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    }
    if (available < 2) {
        return 0;
    }
    if (p[1] < low || p[1] > high) {
        return -1;
    }
    for (int i = 2; i < length; ++i) {
        if (available <= static_cast<std::size_t>(i)) {
            return 0;
        }
        if ((p[i] & 0xC0) != 0x80) {
            return -1;
        }
    }
    return length;
}

// ---------------------------------------------------------------------------------------------
// 64 bytes at a time. Text is mostly long stretches of the common characters, so a block is
// first read as bit masks (bit i for byte i), and as far as the masks show only the common
// forms its characters and units are counted from them; the byte rules above take the first
// character that the masks cannot settle.

constexpr int blockSize = 64;

// How many bytes from a block's start are whole characters the masks settle, and their units.
struct BlockRun {
    int bytes = 0;
    int units = 0;
};

constexpr std::uint64_t evenBits = 0x5555555555555555ULL;
constexpr std::uint64_t oddBits = ~evenBits;

// Bits below position bytes.
constexpr std::uint64_t below(int bytes)
{
    return bytes >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bytes) - 1;
}

// Position of the lowest set bit, 64 when none is set.
inline int lowestBit(std::uint64_t bits)
{
    return bits == 0 ? 64 : std::countr_zero(bits);
}

inline int countBits(std::uint64_t bits)
{
#if defined(__POPCNT__)
    return std::popcount(bits);
#else
    // Without the instruction the compiler calls a library routine; this is quicker inline.
    bits -= (bits >> 1) & 0x5555555555555555ULL;
    bits = (bits & 0x3333333333333333ULL) + ((bits >> 2) & 0x3333333333333333ULL);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((bits * 0x0101010101010101ULL) >> 56);
#endif
}

#if defined(__SSE2__)
// One bit for each of the 16 bytes: whether its high bit is set.
inline std::uint64_t bits(__m128i lanes)
{
    return std::uint32_t(_mm_movemask_epi8(lanes));
}

inline __m128i bytesOf(int value)
{
    return _mm_set1_epi8(static_cast<char>(value));
}

// Bytes equal to value after masking with mask.
inline __m128i masked(__m128i v, int mask, int value)
{
    return _mm_cmpeq_epi8(_mm_and_si128(v, bytesOf(mask)), bytesOf(value));
}
#endif

// Bit i set when byte i of the block lies in [low, high].
inline std::uint64_t rangeMask(const unsigned char* p, unsigned char low, unsigned char high)
{
    std::uint64_t m = 0;
#if defined(__SSE2__)
    for (int lane = 0; lane < blockSize / 16; ++lane) {
        const __m128i v =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + std::ptrdiff_t{16} * lane));
        // Bytes below low wrap round to large values after the subtraction.
        const __m128i offset = _mm_sub_epi8(v, bytesOf(low));
        const __m128i inside = _mm_cmpeq_epi8(_mm_min_epu8(offset, bytesOf(high - low)), offset);
        m |= bits(inside) << (16 * lane);
    }
#else
    for (int i = 0; i < blockSize; ++i) {
        m |= std::uint64_t(p[i] >= low && p[i] <= high) << i;
    }
#endif
    return m;
}

struct GbMasks {
    std::uint64_t ascii = 0; // 0x00–0x7F
    std::uint64_t lone = 0;  // 0x80 and 0xFF, which are no lead
};

inline GbMasks gbMasks(const unsigned char* p)
{
    GbMasks m;
#if defined(__SSE2__)
    for (int lane = 0; lane < blockSize / 16; ++lane) {
        const __m128i v =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + std::ptrdiff_t{16} * lane));
        const __m128i lone =
            _mm_or_si128(_mm_cmpeq_epi8(v, bytesOf(0x80)), _mm_cmpeq_epi8(v, bytesOf(0xFF)));
        m.ascii |= (~bits(v) & 0xFFFF) << (16 * lane);
        m.lone |= bits(lone) << (16 * lane);
    }
#else
    for (int i = 0; i < blockSize; ++i) {
        m.ascii |= std::uint64_t(p[i] < 0x80) << i;
        m.lone |= std::uint64_t(p[i] == 0x80 || p[i] == 0xFF) << i;
    }
#endif
    return m;
}

// ASCII, double-byte and four-byte characters. A run of 0x81–0xFE bytes begins at a character
// boundary (whatever comes before it is a whole character), so its leads are every second byte
// from the run's start. Mostly the runs are of even length and that settles everything; a run
// of odd length ends in a lead whose second byte is the byte after the run (0x40–0x7E or 0x80),
// or that begins a four-byte sequence. The masks stop at any other lead (a lone one, one whose
// partner is in the next block) and at a lone 0x80 or 0xFF.
inline BlockRun gbBlock(const unsigned char* p)
{
    const GbMasks m = gbMasks(p);
    const std::uint64_t high = ~(m.ascii | m.lone);
    const std::uint64_t starts = high & ~(high << 1);
    // Adding a run's lowest bit flips the whole run: the runs that start on an even byte.
    const std::uint64_t evenRuns = ((high + (starts & evenBits)) ^ high) & high;
    const std::uint64_t leads = (evenRuns & evenBits) | (high & ~evenRuns & oddBits);
    const std::uint64_t lastLeads = leads & ~(high >> 1);
    if (m.lone == 0 && (lastLeads & below(63)) == 0) {
        const int bytes = lastLeads == 0 ? blockSize : 63;
        return {bytes, countBits((m.ascii | leads) & below(bytes))};
    }
    const std::uint64_t x80 = rangeMask(p, 0x80, 0x80);
    const std::uint64_t partners = (lastLeads << 1) & (rangeMask(p, 0x40, 0x7E) | x80);
    std::uint64_t stops = (lastLeads & ~(partners >> 1)) | (m.lone & ~partners);
    // Four-byte sequences: lead, digit, a lead alone in its run, digit.
    const std::uint64_t digits = rangeMask(p, 0x30, 0x39);
    const std::uint64_t singles = starts & ~(high >> 1);
    std::uint64_t fours = lastLeads & (digits >> 1) & (singles >> 2) & (digits >> 3);
    // In a row of four-byte sequences the third byte of each looks like the start of one as
    // well; the masks take the first of the row, and the next stops them.
    if (const std::uint64_t row = fours & (fours << 2); row != 0) {
        fours &= below(lowestBit(row));
    }
    const std::uint64_t thirds = fours << 2;
    stops &= ~(fours | thirds);
    const int bytes = lowestBit(stops);
    const std::uint64_t kept = below(bytes);
    const std::uint64_t chars =
        (m.ascii & ~partners & ~(fours << 1) & ~(fours << 3)) | (leads & ~thirds);
    // A four-byte code whose first byte is past 0x84 stands for a character beyond the BMP.
    const std::uint64_t pairs = fours & kept & ~rangeMask(p, 0x81, 0x84);
    return {bytes, countBits(chars & kept) + (pairs == 0 ? 0 : countBits(pairs))};
}

struct Utf8Masks {
    std::uint64_t ascii = 0;        // 0x00–0x7F
    std::uint64_t continuation = 0; // 0x80–0xBF
    std::uint64_t lead2 = 0;        // 0xC0–0xDF
    std::uint64_t lead3 = 0;        // 0xE0–0xEF
    std::uint64_t lead4 = 0;        // 0xF0–0xF7
    std::uint64_t special = 0;      // 0xE0, 0xED, 0xF0, 0xF4: the second byte has a narrower range
    std::uint64_t never = 0;        // 0xC0, 0xC1, 0xF5–0xFF: in no well-formed sequence
};

inline Utf8Masks utf8Masks(const unsigned char* p)
{
    Utf8Masks m;
#if defined(__SSE2__)
    for (int lane = 0; lane < blockSize / 16; ++lane) {
        const __m128i v =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + std::ptrdiff_t{16} * lane));
        const int shift = 16 * lane;
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, bytesOf(0xE0)), _mm_cmpeq_epi8(v, bytesOf(0xED))),
            _mm_or_si128(_mm_cmpeq_epi8(v, bytesOf(0xF0)), _mm_cmpeq_epi8(v, bytesOf(0xF4))));
        const __m128i never =
            _mm_or_si128(masked(v, 0xFE, 0xC0), _mm_cmpeq_epi8(_mm_max_epu8(v, bytesOf(0xF5)), v));
        m.ascii |= (~bits(v) & 0xFFFF) << shift;
        m.continuation |= bits(masked(v, 0xC0, 0x80)) << shift;
        m.lead2 |= bits(masked(v, 0xE0, 0xC0)) << shift;
        m.lead3 |= bits(masked(v, 0xF0, 0xE0)) << shift;
        m.lead4 |= bits(masked(v, 0xF8, 0xF0)) << shift;
        m.special |= bits(special) << shift;
        m.never |= bits(never) << shift;
    }
#else
    for (int i = 0; i < blockSize; ++i) {
        const unsigned b = p[i];
        m.ascii |= std::uint64_t(b < 0x80) << i;
        m.continuation |= std::uint64_t((b & 0xC0) == 0x80) << i;
        m.lead2 |= std::uint64_t((b & 0xE0) == 0xC0) << i;
        m.lead3 |= std::uint64_t((b & 0xF0) == 0xE0) << i;
        m.lead4 |= std::uint64_t((b & 0xF8) == 0xF0) << i;
        m.special |= std::uint64_t(b == 0xE0 || b == 0xED || b == 0xF0 || b == 0xF4) << i;
        m.never |= std::uint64_t(b == 0xC0 || b == 0xC1 || b >= 0xF5) << i;
    }
#endif
    return m;
}

// Well-formed UTF-8: each lead claims the continuation bytes after it. The masks stop at the
// first byte where the claims and the continuation bytes disagree, at a byte that is never
// well-formed, at a sequence that runs past the block and at a narrower-range second byte out
// of range; when a character has begun before that byte, they stop at the character's start.
inline BlockRun utf8Block(const unsigned char* p)
{
    const Utf8Masks m = utf8Masks(p);
    const std::uint64_t claimed = (m.lead2 << 1) | (m.lead3 << 1) | (m.lead3 << 2) |
                                  (m.lead4 << 1) | (m.lead4 << 2) | (m.lead4 << 3);
    const std::uint64_t overrun = (m.lead2 & (std::uint64_t{1} << 63)) |
                                  (m.lead3 & (std::uint64_t{3} << 62)) |
                                  (m.lead4 & (std::uint64_t{7} << 61));
    int stop = lowestBit((claimed ^ m.continuation) | m.never | overrun);
    const std::uint64_t special = m.special & below(stop);
    if (special != 0) {
        // After 0xE0 and 0xF0 the second byte may not be among the lowest continuation bytes
        // (overlong forms), after 0xED and 0xF4 not among the highest (surrogates, beyond
        // U+10FFFF).
        const std::uint64_t upTo8F = rangeMask(p, 0x80, 0x8F);
        const std::uint64_t upTo9F = rangeMask(p, 0x80, 0x9F);
        const std::uint64_t e0 = rangeMask(p, 0xE0, 0xE0) << 1;
        const std::uint64_t ed = rangeMask(p, 0xED, 0xED) << 1;
        const std::uint64_t f0 = rangeMask(p, 0xF0, 0xF0) << 1;
        const std::uint64_t f4 = rangeMask(p, 0xF4, 0xF4) << 1;
        const std::uint64_t outOfRange = (e0 & upTo9F) | (ed & m.continuation & ~upTo9F) |
                                         (f0 & upTo8F) | (f4 & m.continuation & ~upTo8F);
        // The bit is on the second byte; the stop goes back to its lead below.
        stop = std::min(stop, lowestBit(outOfRange));
    }
    const std::uint64_t starts = m.ascii | m.lead2 | m.lead3 | m.lead4;
    int bytes = stop;
    if (stop < blockSize && ((claimed >> stop) & 1) != 0) {
        bytes = 63 - std::countl_zero(starts & below(stop)); // the character the stop is inside
    }
    const std::uint64_t kept = below(bytes);
    const std::uint64_t beyondBmp = m.lead4 & kept;
    return {bytes, countBits(starts & kept) + (beyondBmp == 0 ? 0 : countBits(beyondBmp))};
}

struct Gb18030Rules {
    static BlockRun block(const unsigned char* p) { return gbBlock(p); }
    static int length(const unsigned char* p, std::size_t available)
    {
        return gbLength(p, available);
    }
    static int units(const unsigned char* p, int length) { return gbUnits(p[0], length); }
};

struct Utf8Rules {
    static BlockRun block(const unsigned char* p) { return utf8Block(p); }
    static int length(const unsigned char* p, std::size_t available)
    {
        return utf8Length(p, available);
    }
    static int units(const unsigned char*, int length) { return utf8CharUnits(length); }
};

} // namespace

int gb18030CharLength(const unsigned char* p, std::size_t available)
{
    return gbLength(p, available);
}

int gb18030CharUnits(unsigned char lead, int length)
{
    return gbUnits(lead, length);
}

int utf8CharLength(const unsigned char* p, std::size_t available)
{
    return utf8Length(p, available);
}

CutScanner::CutScanner(SourceEncoding encoding, std::int64_t unitsPerPart, std::size_t maxCuts)
    : encoding_(encoding), unitsPerPart_(unitsPerPart < 1 ? 1 : unitsPerPart), maxCuts_(maxCuts),
      nextCut_(maxCuts == 0 ? noMoreCuts : unitsPerPart_)
{
}

std::int64_t CutScanner::addCut(std::int64_t at, std::int64_t reached)
{
    cuts_.push_back(at);
    if (cuts_.size() >= maxCuts_ || reached > noMoreCuts - unitsPerPart_) {
        return noMoreCuts;
    }
    return reached + unitsPerPart_;
}

bool CutScanner::feed(std::span<const unsigned char> bytes)
{
    const unsigned char* p = bytes.data();
    std::size_t size = bytes.size();
    // A character begun in an earlier buffer is completed byte by byte.
    while (carrySize_ > 0 && size > 0 && !illFormed_) {
        carry_[carrySize_++] = *p++;
        --size;
        drainCarry(false);
    }
    if (illFormed_) {
        return false;
    }
    if (size == 0) {
        return true;
    }
    const std::size_t used = encoding_ == SourceEncoding::gb18030 ? scan<Gb18030Rules>(p, size)
                                                                  : scan<Utf8Rules>(p, size);
    if (illFormed_) {
        return false;
    }
    // What is left is the undecided beginning of one character, shorter than any whole one.
    carrySize_ = size - used;
    std::memcpy(carry_, p + used, carrySize_);
    return true;
}

bool CutScanner::finish()
{
    if (!illFormed_) {
        drainCarry(true);
    }
    return !illFormed_;
}

bool CutScanner::drainCarry(bool final)
{
    while (carrySize_ > 0) {
        int length = encoding_ == SourceEncoding::gb18030 ? gbLength(carry_, carrySize_)
                                                          : utf8Length(carry_, carrySize_);
        if (length == 0 && !final) {
            return true;
        }
        if (encoding_ == SourceEncoding::utf8 && length <= 0) {
            illFormed_ = true;
            return false;
        }
        if (length == 0) {
            length = 1; // a GB18030 sequence cut off by the end: its first byte stands alone
        }
        const int units = encoding_ == SourceEncoding::gb18030 ? gbUnits(carry_[0], length)
                                                               : utf8CharUnits(length);
        offset_ += length;
        units_ += units;
        while (nextCut_ <= units_) {
            nextCut_ = addCut(offset_, nextCut_);
        }
        carrySize_ -= static_cast<std::size_t>(length);
        std::memmove(carry_, carry_ + length, carrySize_);
    }
    return true;
}

template <class Rules> std::size_t CutScanner::scan(const unsigned char* data, std::size_t size)
{
    const unsigned char* p = data;
    const unsigned char* const end = data + size;
    const std::int64_t base = offset_;
    std::int64_t units = units_;
    std::int64_t next = nextCut_;
    // One character by the byte rules; false when it is ill-formed or runs past the bytes.
    const auto step = [&]() {
        const int length = Rules::length(p, static_cast<std::size_t>(end - p));
        if (length <= 0) {
            illFormed_ = length < 0;
            return false;
        }
        units += Rules::units(p, length);
        p += length;
        while (next <= units) {
            next = addCut(base + (p - data), next);
        }
        return true;
    };
    // A character begun before a block's end may take three bytes more.
    while (end - p >= blockSize + 3 && !illFormed_) {
        const BlockRun run = Rules::block(p);
        if (units + run.units >= next) {
            // A cut falls in the run: its characters are taken one by one.
            const unsigned char* const runEnd = p + std::max(run.bytes, 1);
            while (p < runEnd && step()) {
            }
            continue;
        }
        p += run.bytes;
        units += run.units;
        // What stopped the masks is at the start of the next block; at the very start of this
        // one it needs the byte rules.
        if (run.bytes == 0) {
            step();
        }
    }
    while (p < end && !illFormed_) {
        if (!step()) {
            break;
        }
    }
    units_ = units;
    nextCut_ = next;
    offset_ = base + (p - data);
    return static_cast<std::size_t>(p - data);
}

} // namespace tarvimo
