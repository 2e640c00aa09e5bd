#pragma once

// Byte vectors of each width the scan counts with, behind one small interface, so that each
// kernel is written once (vector_kernels_generic.h) and compiled for every width. Every type
// here offers the same static functions on its Vec of `bytes` bytes:
//   load, splat, zero                      read 16 or 32 bytes; one byte everywhere; zeros
//   eq, greater                            0xFF where equal; where greater as signed bytes
//   maxU, subSatU                          unsigned maximum, saturating difference
//   sub, and_, or_, andNot(a, b)           bytewise, wrapping; andNot is a & ~b
//   mask                                   one bit per byte, its high bit, byte 0 lowest
//   any                                    whether any bit is set
//   Sums, noSums, addSums, total           byte counts summed into wide lanes without overflow
//   popcount                               set bits of a 64-bit mask
// The AVX2 type's functions carry the target attribute, so that only code compiled for that
// target (and run only where the processor has it) can call them.
//
// A wrapper of our own rather than Google Highway: the kernels need only these few byte
// operations; Highway as Debian 12 ships it (1.0.3) has no SSE2 target, so the x86-64 baseline
// would fall to its scalar emulation; and its dispatch picks one target for the whole process,
// where each scanner here is given its width.

#include <bit>
#include <cstdint>

#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define TARVIMO_SIMD_X86 1
#include <immintrin.h>
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#define TARVIMO_SIMD_NEON 1
#include <arm_neon.h>
#endif

#define TARVIMO_SIMD_INLINE inline __attribute__((always_inline))

namespace tarvimo::simd {

#if defined(TARVIMO_SIMD_X86)

// The x86-64 baseline: 16-byte SSE2 vectors, which every x86-64 processor has.
struct Sse2 {
    using Vec = __m128i;
    static constexpr int bytes = 16;

    static TARVIMO_SIMD_INLINE Vec load(const unsigned char* p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static TARVIMO_SIMD_INLINE Vec splat(int byte)
    {
        return _mm_set1_epi8(static_cast<char>(byte));
    }
    static TARVIMO_SIMD_INLINE Vec zero() { return _mm_setzero_si128(); }
    static TARVIMO_SIMD_INLINE Vec eq(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
    static TARVIMO_SIMD_INLINE Vec greater(Vec a, Vec b) { return _mm_cmpgt_epi8(a, b); }
    static TARVIMO_SIMD_INLINE Vec maxU(Vec a, Vec b) { return _mm_max_epu8(a, b); }
    static TARVIMO_SIMD_INLINE Vec subSatU(Vec a, Vec b) { return _mm_subs_epu8(a, b); }
    static TARVIMO_SIMD_INLINE Vec sub(Vec a, Vec b) { return _mm_sub_epi8(a, b); }
    static TARVIMO_SIMD_INLINE Vec and_(Vec a, Vec b) { return _mm_and_si128(a, b); }
    static TARVIMO_SIMD_INLINE Vec or_(Vec a, Vec b) { return _mm_or_si128(a, b); }
    static TARVIMO_SIMD_INLINE Vec andNot(Vec a, Vec b) { return _mm_andnot_si128(b, a); }
    static TARVIMO_SIMD_INLINE std::uint64_t mask(Vec a)
    {
        return std::uint32_t(_mm_movemask_epi8(a));
    }
    static TARVIMO_SIMD_INLINE bool any(Vec a)
    {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_setzero_si128())) != 0xFFFF;
    }

    using Sums = __m128i;
    static TARVIMO_SIMD_INLINE Sums noSums() { return _mm_setzero_si128(); }
    static TARVIMO_SIMD_INLINE Sums addSums(Sums sums, Vec counts)
    {
        return _mm_add_epi64(sums, _mm_sad_epu8(counts, _mm_setzero_si128()));
    }
    static TARVIMO_SIMD_INLINE std::uint64_t total(Sums sums)
    {
        return std::uint64_t(_mm_cvtsi128_si64(sums)) +
               std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }

    static TARVIMO_SIMD_INLINE int popcount(std::uint64_t bits)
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
};

// What the AVX2 kernels are compiled for; the processor must have all of it.
#define TARVIMO_AVX2_FEATURES "avx2,popcnt"
#define TARVIMO_AVX2_INLINE inline __attribute__((always_inline, target(TARVIMO_AVX2_FEATURES)))

// 32-byte AVX2 vectors, where the processor has them.
struct Avx2 {
    using Vec = __m256i;
    static constexpr int bytes = 32;

    static TARVIMO_AVX2_INLINE Vec load(const unsigned char* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static TARVIMO_AVX2_INLINE Vec splat(int byte)
    {
        return _mm256_set1_epi8(static_cast<char>(byte));
    }
    static TARVIMO_AVX2_INLINE Vec zero() { return _mm256_setzero_si256(); }
    static TARVIMO_AVX2_INLINE Vec eq(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
    static TARVIMO_AVX2_INLINE Vec greater(Vec a, Vec b) { return _mm256_cmpgt_epi8(a, b); }
    static TARVIMO_AVX2_INLINE Vec maxU(Vec a, Vec b) { return _mm256_max_epu8(a, b); }
    static TARVIMO_AVX2_INLINE Vec subSatU(Vec a, Vec b) { return _mm256_subs_epu8(a, b); }
    static TARVIMO_AVX2_INLINE Vec sub(Vec a, Vec b) { return _mm256_sub_epi8(a, b); }
    static TARVIMO_AVX2_INLINE Vec and_(Vec a, Vec b) { return _mm256_and_si256(a, b); }
    static TARVIMO_AVX2_INLINE Vec or_(Vec a, Vec b) { return _mm256_or_si256(a, b); }
    static TARVIMO_AVX2_INLINE Vec andNot(Vec a, Vec b) { return _mm256_andnot_si256(b, a); }
    static TARVIMO_AVX2_INLINE std::uint64_t mask(Vec a)
    {
        return std::uint32_t(_mm256_movemask_epi8(a));
    }
    static TARVIMO_AVX2_INLINE bool any(Vec a) { return _mm256_testz_si256(a, a) == 0; }

    using Sums = __m256i;
    static TARVIMO_AVX2_INLINE Sums noSums() { return _mm256_setzero_si256(); }
    static TARVIMO_AVX2_INLINE Sums addSums(Sums sums, Vec counts)
    {
        return _mm256_add_epi64(sums, _mm256_sad_epu8(counts, _mm256_setzero_si256()));
    }
    static TARVIMO_AVX2_INLINE std::uint64_t total(Sums sums)
    {
        const __m128i halves =
            _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        return std::uint64_t(_mm_cvtsi128_si64(halves)) +
               std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
    }

    static TARVIMO_AVX2_INLINE int popcount(std::uint64_t bits)
    {
        return __builtin_popcountll(bits);
    }
};

#endif

#if defined(TARVIMO_SIMD_NEON)

// 16-byte NEON vectors, which every 64-bit ARM processor has.
struct Neon {
    using Vec = uint8x16_t;
    static constexpr int bytes = 16;

    static TARVIMO_SIMD_INLINE Vec load(const unsigned char* p) { return vld1q_u8(p); }
    static TARVIMO_SIMD_INLINE Vec splat(int byte)
    {
        return vdupq_n_u8(static_cast<std::uint8_t>(byte));
    }
    static TARVIMO_SIMD_INLINE Vec zero() { return vdupq_n_u8(0); }
    static TARVIMO_SIMD_INLINE Vec eq(Vec a, Vec b) { return vceqq_u8(a, b); }
    static TARVIMO_SIMD_INLINE Vec greater(Vec a, Vec b)
    {
        return vcgtq_s8(vreinterpretq_s8_u8(a), vreinterpretq_s8_u8(b));
    }
    static TARVIMO_SIMD_INLINE Vec maxU(Vec a, Vec b) { return vmaxq_u8(a, b); }
    static TARVIMO_SIMD_INLINE Vec subSatU(Vec a, Vec b) { return vqsubq_u8(a, b); }
    static TARVIMO_SIMD_INLINE Vec sub(Vec a, Vec b) { return vsubq_u8(a, b); }
    static TARVIMO_SIMD_INLINE Vec and_(Vec a, Vec b) { return vandq_u8(a, b); }
    static TARVIMO_SIMD_INLINE Vec or_(Vec a, Vec b) { return vorrq_u8(a, b); }
    static TARVIMO_SIMD_INLINE Vec andNot(Vec a, Vec b) { return vbicq_u8(a, b); }
    static TARVIMO_SIMD_INLINE std::uint64_t mask(Vec a)
    {
        // Each byte's high bit, weighted by its place in its half, summed per half.
        static constexpr std::uint8_t weights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                     1, 2, 4, 8, 16, 32, 64, 128};
        const Vec highBits =
            vandq_u8(vreinterpretq_u8_s8(vshrq_n_s8(vreinterpretq_s8_u8(a), 7)), vld1q_u8(weights));
        return std::uint64_t(vaddv_u8(vget_low_u8(highBits))) |
               (std::uint64_t(vaddv_u8(vget_high_u8(highBits))) << 8);
    }
    static TARVIMO_SIMD_INLINE bool any(Vec a) { return vmaxvq_u8(a) != 0; }

    using Sums = uint64x2_t;
    static TARVIMO_SIMD_INLINE Sums noSums() { return vdupq_n_u64(0); }
    static TARVIMO_SIMD_INLINE Sums addSums(Sums sums, Vec counts)
    {
        return vpadalq_u32(sums, vpaddlq_u16(vpaddlq_u8(counts)));
    }
    static TARVIMO_SIMD_INLINE std::uint64_t total(Sums sums) { return vaddvq_u64(sums); }

    static TARVIMO_SIMD_INLINE int popcount(std::uint64_t bits) { return std::popcount(bits); }
};

#endif

} // namespace tarvimo::simd
