#include "char_scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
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
// GB18030 64 bytes at a time, near a cut and where gbRun below stops. Text is mostly long
// stretches of the common characters, so a block is first read as bit masks (bit i for byte
// i), and as far as the masks show only the common forms its characters and units are counted
// from them; the byte rules above take the first character that the masks cannot settle.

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

#if defined(__SSE2__)
// ---------------------------------------------------------------------------------------------
// Stretches far from the next cut are only checked and counted, many blocks at a time: units
// never outnumber bytes, so a stretch shorter than the units still missing holds no cut.

inline __m128i load(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline std::int64_t sumOfHalves(__m128i sums)
{
    alignas(16) std::uint64_t halves[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(halves), sums);
    return static_cast<std::int64_t>(halves[0] + halves[1]);
}

// Sixteen bytes of UTF-8, each judged with the three before it (read again from memory, which
// costs less than shifting them in from the lane before): the checks every byte needs. Marks in
// wrong a byte that fails them, counts the continuation bytes, and marks in rare the bytes that
// need utf8RareLane at them and at the byte after them.
inline void utf8Lane(const unsigned char* q, __m128i& wrong, __m128i& continuations, __m128i& rare)
{
    const __m128i v = load(q);
    // Nonzero where a lead one, two or three bytes back claims this byte.
    const __m128i claimed = _mm_or_si128(_mm_or_si128(_mm_subs_epu8(load(q - 1), bytesOf(0xBF)),
                                                      _mm_subs_epu8(load(q - 2), bytesOf(0xDF))),
                                         _mm_subs_epu8(load(q - 3), bytesOf(0xEF)));
    // Read as signed, 0x80–0xBF are the bytes below -64.
    const __m128i continuation = _mm_cmplt_epi8(v, bytesOf(0xC0));
    // A continuation byte nothing claims, a claimed byte that is none, or 0xC0 or 0xC1, which are
    // in no well-formed sequence.
    wrong = _mm_or_si128(
        wrong,
        _mm_or_si128(_mm_cmpeq_epi8(continuation, _mm_cmpeq_epi8(claimed, _mm_setzero_si128())),
                     masked(v, 0xFE, 0xC0)));
    continuations = _mm_sub_epi8(continuations, continuation);
    rare = _mm_or_si128(rare, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, bytesOf(0xE0)),
                                                        _mm_cmpeq_epi8(v, bytesOf(0xED))),
                                           _mm_cmpeq_epi8(_mm_max_epu8(v, bytesOf(0xF0)), v)));
}

// The checks for the bytes that are seldom in Chinese text: 0xF5–0xFF, which are in no
// well-formed sequence, and the second bytes after 0xE0 and 0xF0 (whose lowest continuation
// bytes make overlong forms) and after 0xED and 0xF4 (whose highest make surrogates and code
// points beyond U+10FFFF). Counts the four-byte leads, whose characters take two units.
inline void utf8RareLane(const unsigned char* q, __m128i& wrong, __m128i& fourByteLeads)
{
    const __m128i v = load(q);
    const __m128i back1 = load(q - 1);
    // Read as signed, 0x80–0x9F are the bytes below -96, 0x80–0x8F those below -112.
    const __m128i belowA0 = _mm_cmplt_epi8(v, bytesOf(0xA0));
    const __m128i below90 = _mm_cmplt_epi8(v, bytesOf(0x90));
    const __m128i narrow =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(back1, bytesOf(0xE0)), belowA0),
                                  _mm_andnot_si128(belowA0, _mm_cmpeq_epi8(back1, bytesOf(0xED)))),
                     _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(back1, bytesOf(0xF0)), below90),
                                  _mm_andnot_si128(below90, _mm_cmpeq_epi8(back1, bytesOf(0xF4)))));
    wrong = _mm_or_si128(wrong, _mm_or_si128(narrow, _mm_subs_epu8(v, bytesOf(0xF4))));
    fourByteLeads = _mm_sub_epi8(fourByteLeads, _mm_cmpeq_epi8(_mm_max_epu8(v, bytesOf(0xF0)), v));
}

struct Utf8Run {
    bool wellFormed = false;
    std::int64_t units = 0; // of the characters that start in the run, whole or not
};

// Whole blocks from p, where a character starts (with three bytes before it that claim none
// after them).
inline Utf8Run utf8Run(const unsigned char* p, std::size_t blocks)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i wrong = zero;
    __m128i continuationSums = zero;
    __m128i fourByteSums = zero;
    const auto bytes = static_cast<std::int64_t>(blocks) * blockSize;
    bool rareBefore = false;
    for (; blocks > 0; --blocks, p += blockSize) {
        __m128i continuations = zero;
        __m128i rare = zero;
        for (int lane = 0; lane < blockSize / 16; ++lane) {
            utf8Lane(p + std::ptrdiff_t{16} * lane, wrong, continuations, rare);
        }
        continuationSums = _mm_add_epi64(continuationSums, _mm_sad_epu8(continuations, zero));
        const bool rareHere = _mm_movemask_epi8(rare) != 0;
        if (rareHere || rareBefore) {
            __m128i fourByteLeads = zero;
            for (int lane = 0; lane < blockSize / 16; ++lane) {
                utf8RareLane(p + std::ptrdiff_t{16} * lane, wrong, fourByteLeads);
            }
            fourByteSums = _mm_add_epi64(fourByteSums, _mm_sad_epu8(fourByteLeads, zero));
        }
        rareBefore = rareHere;
    }
    return {_mm_movemask_epi8(_mm_cmpeq_epi8(wrong, zero)) == 0xFFFF,
            bytes - sumOfHalves(continuationSums) + sumOfHalves(fourByteSums)};
}

// The leads in a block that have no byte with the high bit set after them, when the high bits
// are h and the first byte begins a character.
[[gnu::always_inline]] inline std::uint64_t gbLastLeads(std::uint64_t h)
{
    const std::uint64_t starts = h & ~(h << 1);
    // Adding a run's lowest bit flips the whole run: the runs that start on an even byte.
    const std::uint64_t evenRuns = ((h + (starts & evenBits)) ^ h) & h;
    const std::uint64_t leads = (evenRuns & evenBits) | (h & ~evenRuns & oddBits);
    return leads & ~(h >> 1);
}

// Whether a block whose bytes with the high bit set are high holds only the common kinds,
// reading on from a lead the block before left unfinished (bit 0 of unfinished), which is then
// set for this block's end. lone tells that the block holds a 0x80 or 0xFF.
[[gnu::always_inline]] inline bool gbCommonBlock(std::uint64_t high, bool lone,
                                                 std::uint64_t& unfinished)
{
    // Both readings, with and without the second byte of a character begun in the block
    // before, are worked out before that block settles which holds, so that one block's
    // reading need not wait for the last's.
    const std::uint64_t continued = 0 - unfinished;
    const std::uint64_t lastLeads =
        (gbLastLeads(high & ~std::uint64_t{1}) & continued) | (gbLastLeads(high) & ~continued);
    // A lead left unfinished by the block before needs a high byte first in this one.
    if (lone || (lastLeads & below(63)) != 0 || (unfinished & ~high) != 0) {
        return false;
    }
    unfinished = lastLeads >> 63;
    return true;
}

struct GbRun {
    std::size_t blocks = 0;       // taken, all of the common kinds
    std::int64_t ascii = 0;       // ASCII bytes in them
    std::uint64_t unfinished = 0; // 1 when the last byte taken is a lead, its second byte after
};

// GB18030 blocks of ASCII and double-byte characters whose bytes are both 0x81–0xFE, as long
// as they come. In a run of such bytes the leads are every second byte from the run's start,
// so text of only these kinds has every run of even length but a last one that goes on into
// the next block; anything else (another run of odd length, a 0x80 or 0xFF) ends the blocks
// taken, and gbBlock reads it.
inline GbRun gbRun(const unsigned char* p, std::size_t blocks)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    std::uint64_t unfinished = 0;
    std::size_t done = 0;
    for (; done < blocks; ++done, p += blockSize) {
        std::uint64_t high = 0;
        __m128i lone = zero;
        __m128i ascii = zero;
        for (int lane = 0; lane < blockSize / 16; ++lane) {
            const __m128i v = load(p + std::ptrdiff_t{16} * lane);
            high |= bits(v) << (16 * lane);
            lone = _mm_or_si128(lone, _mm_or_si128(_mm_cmpeq_epi8(v, bytesOf(0x80)),
                                                   _mm_cmpeq_epi8(v, bytesOf(0xFF))));
            ascii = _mm_sub_epi8(ascii, _mm_cmpgt_epi8(v, bytesOf(-1)));
        }
        if (!gbCommonBlock(high, _mm_movemask_epi8(lone) != 0, unfinished)) {
            break;
        }
        sums = _mm_add_epi64(sums, _mm_sad_epu8(ascii, zero));
    }
    return {done, sumOfHalves(sums), unfinished};
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARVIMO_HAVE_AVX2_PATH 1
// ---------------------------------------------------------------------------------------------
// The same two runs 32 bytes at a time, for processors with AVX2, chosen when the scanner is
// made. Only these functions carry the instructions; the rest of the program runs anywhere.

#define TARVIMO_AVX2 __attribute__((target("avx2,popcnt,pclmul")))

TARVIMO_AVX2 inline __m256i load32(const unsigned char* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

TARVIMO_AVX2 inline __m256i bytes32(int value)
{
    return _mm256_set1_epi8(static_cast<char>(value));
}

TARVIMO_AVX2 inline std::int64_t sumOfQuarters(__m256i sums)
{
    alignas(32) std::uint64_t quarters[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(quarters), sums);
    return static_cast<std::int64_t>(quarters[0] + quarters[1] + quarters[2] + quarters[3]);
}

// utf8Lane, 32 bytes wide.
TARVIMO_AVX2 inline void utf8Lane32(const unsigned char* q, __m256i& wrong, __m256i& continuations,
                                    __m256i& rare)
{
    const __m256i v = load32(q);
    const __m256i claimed =
        _mm256_or_si256(_mm256_or_si256(_mm256_subs_epu8(load32(q - 1), bytes32(0xBF)),
                                        _mm256_subs_epu8(load32(q - 2), bytes32(0xDF))),
                        _mm256_subs_epu8(load32(q - 3), bytes32(0xEF)));
    const __m256i continuation = _mm256_cmpgt_epi8(bytes32(0xC0), v);
    wrong = _mm256_or_si256(
        wrong,
        _mm256_or_si256(
            _mm256_cmpeq_epi8(continuation, _mm256_cmpeq_epi8(claimed, _mm256_setzero_si256())),
            _mm256_cmpeq_epi8(_mm256_and_si256(v, bytes32(0xFE)), bytes32(0xC0))));
    continuations = _mm256_sub_epi8(continuations, continuation);
    rare = _mm256_or_si256(
        rare, _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, bytes32(0xE0)),
                                              _mm256_cmpeq_epi8(v, bytes32(0xED))),
                              _mm256_cmpeq_epi8(_mm256_max_epu8(v, bytes32(0xF0)), v)));
}

// utf8RareLane, 32 bytes wide.
TARVIMO_AVX2 inline void utf8RareLane32(const unsigned char* q, __m256i& wrong,
                                        __m256i& fourByteLeads)
{
    const __m256i v = load32(q);
    const __m256i back1 = load32(q - 1);
    const __m256i belowA0 = _mm256_cmpgt_epi8(bytes32(0xA0), v);
    const __m256i below90 = _mm256_cmpgt_epi8(bytes32(0x90), v);
    const __m256i narrow = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(back1, bytes32(0xE0)), belowA0),
                        _mm256_andnot_si256(belowA0, _mm256_cmpeq_epi8(back1, bytes32(0xED)))),
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(back1, bytes32(0xF0)), below90),
                        _mm256_andnot_si256(below90, _mm256_cmpeq_epi8(back1, bytes32(0xF4)))));
    wrong = _mm256_or_si256(wrong, _mm256_or_si256(narrow, _mm256_subs_epu8(v, bytes32(0xF4))));
    fourByteLeads =
        _mm256_sub_epi8(fourByteLeads, _mm256_cmpeq_epi8(_mm256_max_epu8(v, bytes32(0xF0)), v));
}

// utf8Run, 32 bytes wide.
TARVIMO_AVX2 Utf8Run utf8Run32(const unsigned char* p, std::size_t blocks)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i wrong = zero;
    __m256i continuationSums = zero;
    __m256i fourByteSums = zero;
    const auto bytes = static_cast<std::int64_t>(blocks) * blockSize;
    bool rareBefore = false;
    for (; blocks > 0; --blocks, p += blockSize) {
        __m256i continuations = zero;
        __m256i rare = zero;
        utf8Lane32(p, wrong, continuations, rare);
        utf8Lane32(p + 32, wrong, continuations, rare);
        continuationSums = _mm256_add_epi64(continuationSums, _mm256_sad_epu8(continuations, zero));
        const bool rareHere = _mm256_testz_si256(rare, rare) == 0;
        if (rareHere || rareBefore) {
            __m256i fourByteLeads = zero;
            utf8RareLane32(p, wrong, fourByteLeads);
            utf8RareLane32(p + 32, wrong, fourByteLeads);
            fourByteSums = _mm256_add_epi64(fourByteSums, _mm256_sad_epu8(fourByteLeads, zero));
        }
        rareBefore = rareHere;
    }
    return {_mm256_testz_si256(wrong, wrong) != 0,
            bytes - sumOfQuarters(continuationSums) + sumOfQuarters(fourByteSums)};
}

// gbRun, 32 bytes wide, with the runs' lengths checked from the parity of the ASCII bytes
// before each one: as long as every run of 0x81–0xFE bytes is of even length, each ASCII byte
// stands an odd distance after the one before (counting one just before the first byte), so
// the number of ASCII bytes up to and including it is even exactly where its position is.
// Counted over the whole stretch rather than block by block, that leaves one bit to carry from
// block to block, and a prefix sum without carries (PCLMULQDQ) gives the counts within a block.
TARVIMO_AVX2 GbRun gbRun32(const unsigned char* p, std::size_t blocks)
{
    std::int64_t ascii = 0;
    std::uint64_t odd = 1; // whether the ASCII bytes so far, and one before the first, are odd
    std::size_t done = 0;
    const __m128i allOnes = _mm_set1_epi8(-1);
    for (; done < blocks; ++done, p += blockSize) {
        const __m256i low = load32(p);
        const __m256i upper = load32(p + 32);
        const std::uint64_t high =
            std::uint64_t(std::uint32_t(_mm256_movemask_epi8(low))) |
            (std::uint64_t(std::uint32_t(_mm256_movemask_epi8(upper))) << 32);
        const __m256i lone =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(low, bytes32(0x80)),
                                            _mm256_cmpeq_epi8(low, bytes32(0xFF))),
                            _mm256_or_si256(_mm256_cmpeq_epi8(upper, bytes32(0x80)),
                                            _mm256_cmpeq_epi8(upper, bytes32(0xFF))));
        const std::uint64_t asciiBytes = ~high;
        // Bit i: whether the ASCII bytes up to and including byte i number an odd count.
        const std::uint64_t counts =
            std::uint64_t(_mm_cvtsi128_si64(_mm_clmulepi64_si128(
                _mm_cvtsi64_si128(static_cast<long long>(asciiBytes)), allOnes, 0))) ^
            (0 - odd);
        if (((counts ^ oddBits) & asciiBytes) != 0 || _mm256_testz_si256(lone, lone) == 0) {
            break;
        }
        const auto count = static_cast<std::int64_t>(_mm_popcnt_u64(asciiBytes));
        ascii += count;
        odd ^= std::uint64_t(count) & 1;
    }
    // The run after the last ASCII byte ends on the last byte taken, at an odd position; it is
    // of odd length, its last byte a lead waiting for its second, when that ASCII byte stands
    // at an even one, which is when the count is even.
    return {done, ascii, odd ^ 1};
}

bool processorHasAvx2()
{
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("pclmul");
}
#endif
#endif

struct Gb18030Rules {
    static constexpr SourceEncoding encoding = SourceEncoding::gb18030;
    static int length(const unsigned char* p, std::size_t available)
    {
        return gbLength(p, available);
    }
    static int units(const unsigned char* p, int length) { return gbUnits(p[0], length); }
};

[[gnu::always_inline]] inline int utf16Length(const unsigned char* p, std::size_t available,
                                              bool bigEndian)
{
    if (available < 2) {
        return 0;
    }
    const auto unit = [&](std::size_t at) {
        return bigEndian ? unsigned(p[at] << 8 | p[at + 1]) : unsigned(p[at + 1] << 8 | p[at]);
    };
    if ((unit(0) & 0xFC00) != 0xD800) {
        return 2;
    }
    if (available < 4) {
        return 0;
    }
    return (unit(2) & 0xFC00) == 0xDC00 ? 4 : 2;
}

// A character of UTF-16 is its bytes' worth of units, but for a last odd byte, which is one.
template <bool bigEndian> struct Utf16Rules {
    static constexpr SourceEncoding encoding =
        bigEndian ? SourceEncoding::utf16be : SourceEncoding::utf16le;
    static int length(const unsigned char* p, std::size_t available)
    {
        return utf16Length(p, available, bigEndian);
    }
    static int units(const unsigned char*, int length) { return length == 4 ? 2 : 1; }
    // Whether the character ending at end (after at least one whole unit) may continue after
    // it: only a high surrogate waits for its partner.
    static bool awaitsPartner(const unsigned char* end)
    {
        const unsigned high = bigEndian ? end[-2] : end[-1];
        return (high & 0xFC) == 0xD8;
    }
};

struct Utf8Rules {
    static constexpr SourceEncoding encoding = SourceEncoding::utf8;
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

int utf16CharLength(const unsigned char* p, std::size_t available, bool bigEndian)
{
    return utf16Length(p, available, bigEndian);
}

std::optional<SourceEncoding> byteOrderMarkEncoding(std::span<const unsigned char> start)
{
    if (start.size() >= 2 && start[0] == 0xFF && start[1] == 0xFE) {
        return SourceEncoding::utf16le;
    }
    if (start.size() >= 2 && start[0] == 0xFE && start[1] == 0xFF) {
        return SourceEncoding::utf16be;
    }
    return std::nullopt;
}

namespace {

ScanVectors widestScanVectors()
{
#if defined(TARVIMO_HAVE_AVX2_PATH)
    if (processorHasAvx2()) {
        return ScanVectors::avx2;
    }
#endif
    return ScanVectors::baseline;
}

std::atomic<ScanVectors> chosenScanVectors{widestScanVectors()};

} // namespace

bool scanVectorsAvailable(ScanVectors vectors)
{
    return vectors == ScanVectors::baseline || widestScanVectors() == ScanVectors::avx2;
}

ScanVectors useScanVectors(ScanVectors vectors)
{
    return chosenScanVectors.exchange(scanVectorsAvailable(vectors) ? vectors
                                                                    : ScanVectors::baseline);
}

CutScanner::CutScanner(SourceEncoding encoding, std::int64_t unitsPerPart, std::size_t maxCuts)
    : encoding_(encoding), unitsPerPart_(unitsPerPart < 1 ? 1 : unitsPerPart), maxCuts_(maxCuts),
      nextCut_(maxCuts == 0 ? noMoreCuts : unitsPerPart_),
      wide_(chosenScanVectors.load(std::memory_order_relaxed) == ScanVectors::avx2)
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
    const std::size_t used = scanAny(p, size);
    if (illFormed_) {
        return false;
    }
    // What is left is the undecided beginning of one character, shorter than any whole one.
    carrySize_ = size - used;
    std::memcpy(carry_, p + used, carrySize_);
    return true;
}

std::optional<std::size_t> CutScanner::feedWhole(std::span<const unsigned char> bytes)
{
    if (illFormed_) {
        return std::nullopt;
    }
    const std::size_t used = scanAny(bytes.data(), bytes.size());
    if (illFormed_) {
        return std::nullopt;
    }
    return used;
}

bool CutScanner::finish()
{
    if (!illFormed_) {
        drainCarry(true);
    }
    return !illFormed_;
}

std::size_t CutScanner::scanAny(const unsigned char* data, std::size_t size)
{
    switch (encoding_) {
    case SourceEncoding::utf8:
        return scan<Utf8Rules>(data, size);
    case SourceEncoding::gb18030:
        return scan<Gb18030Rules>(data, size);
    case SourceEncoding::utf16le:
        return scan<Utf16Rules<false>>(data, size);
    case SourceEncoding::utf16be:
        return scan<Utf16Rules<true>>(data, size);
    }
    return 0;
}

bool CutScanner::drainCarry(bool final)
{
    const bool utf16 = encoding_ == SourceEncoding::utf16le || encoding_ == SourceEncoding::utf16be;
    while (carrySize_ > 0) {
        int length = 0;
        switch (encoding_) {
        case SourceEncoding::utf8:
            length = utf8Length(carry_, carrySize_);
            break;
        case SourceEncoding::gb18030:
            length = gbLength(carry_, carrySize_);
            break;
        case SourceEncoding::utf16le:
        case SourceEncoding::utf16be:
            length = utf16Length(carry_, carrySize_, encoding_ == SourceEncoding::utf16be);
            break;
        }
        if (length == 0 && !final) {
            return true;
        }
        if (encoding_ == SourceEncoding::utf8 && length <= 0) {
            illFormed_ = true;
            return false;
        }
        if (length == 0) {
            // Cut off by the end: a GB18030 sequence's first byte stands alone, as does a UTF-16
            // high surrogate's unit, or a last odd byte.
            length = utf16 ? int(std::min<std::size_t>(carrySize_, 2)) : 1;
        }
        const int units = encoding_ == SourceEncoding::gb18030 ? gbUnits(carry_[0], length)
                          : utf16                              ? (length == 4 ? 2 : 1)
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
    bool more = true;
#if defined(__SSE2__)
    // Whole blocks no cut can fall in: the next cut is more units away than they have bytes.
    const auto blocksBeforeCut = [&]() {
        const std::int64_t room = next - units - 1;
        return static_cast<std::size_t>(
            std::min<std::int64_t>((end - p) / blockSize, room / blockSize));
    };
#endif
    if constexpr (Rules::encoding == SourceEncoding::utf8) {
#if defined(__SSE2__)
        // The lanes look three bytes back.
        while (more && p < end && p - data < 3) {
            more = step();
        }
        while (more && end - p >= blockSize) {
            std::size_t blocks = blocksBeforeCut();
            const bool cutNear = blocks == 0;
            if (cutNear) {
                blocks = 1; // counted, and taken by the byte rules if the cut is in it
            }
#if defined(TARVIMO_HAVE_AVX2_PATH)
            const Utf8Run run = wide_ ? utf8Run32(p, blocks) : utf8Run(p, blocks);
#else
            const Utf8Run run = utf8Run(p, blocks);
#endif
            if (!run.wellFormed) {
                illFormed_ = true;
                more = false;
                break;
            }
            // A character begun in the last three bytes may go on past them; it is left for
            // the next run.
            const unsigned char* runEnd = p + blocks * blockSize;
            const int unfinished = runEnd[-1] >= 0xC0   ? 1
                                   : runEnd[-2] >= 0xE0 ? 2
                                   : runEnd[-3] >= 0xF0 ? 3
                                                        : 0;
            std::int64_t runUnits = run.units;
            if (unfinished > 0) {
                runEnd -= unfinished;
                runUnits -= *runEnd >= 0xF0 ? 2 : 1;
            }
            if (cutNear && units + runUnits >= next) {
                // A cut falls in the block: its characters are taken one by one.
                while (p < runEnd && step()) {
                }
                continue;
            }
            p = runEnd;
            units += runUnits;
        }
#endif
    } else if constexpr (Rules::encoding == SourceEncoding::utf16le ||
                         Rules::encoding == SourceEncoding::utf16be) {
        // Every two bytes are one unit, so far from a cut whole units are counted by their
        // bytes alone; the stretch only must not end between the halves of a pair.
        while (end - p >= 4) {
            auto take = std::min<std::int64_t>((end - p) / 2 - 1, next - units - 1);
            if (take > 0 && Rules::awaitsPartner(p + 2 * take)) {
                --take;
            }
            if (take <= 0) {
                if (!step()) {
                    break;
                }
                continue;
            }
            p += 2 * take;
            units += take;
        }
    } else {
        // A character begun before a block's end may take three bytes more.
        while (end - p >= blockSize + 3) {
#if defined(__SSE2__)
            if (const std::size_t blocks = blocksBeforeCut(); blocks > 0) {
#if defined(TARVIMO_HAVE_AVX2_PATH)
                const GbRun run = wide_ ? gbRun32(p, blocks) : gbRun(p, blocks);
#else
                const GbRun run = gbRun(p, blocks);
#endif
                const auto bytes = static_cast<std::int64_t>(run.blocks) * blockSize;
                const auto unfinished = static_cast<std::int64_t>(run.unfinished);
                // Every ASCII byte is a character, and so is every second other byte but for
                // a lead left unfinished.
                p += bytes - unfinished;
                units += run.ascii + (bytes - run.ascii - unfinished) / 2;
                if (run.blocks == blocks || end - p < blockSize + 3) {
                    continue;
                }
            }
#endif
            const BlockRun run = gbBlock(p);
            if (units + run.units >= next) {
                // A cut falls in the run: its characters are taken one by one.
                const unsigned char* const runEnd = p + std::max(run.bytes, 1);
                while (p < runEnd && step()) {
                }
                continue;
            }
            p += run.bytes;
            units += run.units;
            // What stopped the masks is at the start of the next block; at the very start of
            // this one it needs the byte rules.
            if (run.bytes == 0) {
                step();
            }
        }
    }
    while (more && p < end) {
        more = step();
    }
    units_ = units;
    nextCut_ = next;
    offset_ = base + (p - data);
    return static_cast<std::size_t>(p - data);
}

} // namespace tarvimo
