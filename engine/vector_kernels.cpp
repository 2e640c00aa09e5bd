#include "vector_kernels.h"

#include "byte_rules.h"
#include "simd.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Each width's kernels are the generic ones compiled inside a namespace of their own. The AVX2
// ones are compiled for that target as a region, so that the generic code's own functions may
// use the instructions; every header is included before the region, so nothing from them is
// compiled for it.

#if defined(__clang__)
#define TARVIMO_BEGIN_AVX2_REGION                                                                  \
    _Pragma("clang attribute push(__attribute__((target(\"avx2,popcnt\"))), apply_to = function)")
#define TARVIMO_END_AVX2_REGION _Pragma("clang attribute pop")
#else
#define TARVIMO_BEGIN_AVX2_REGION _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,popcnt\")")
#define TARVIMO_END_AVX2_REGION _Pragma("GCC pop_options")
#endif

namespace tarvimo {
namespace {

#if defined(TARVIMO_SIMD_X86)
namespace sse2 {
using V = simd::Sse2;
#include "vector_kernels_generic.h"
} // namespace sse2

TARVIMO_BEGIN_AVX2_REGION
namespace avx2 {
using V = simd::Avx2;
#include "vector_kernels_generic.h"
} // namespace avx2
TARVIMO_END_AVX2_REGION

bool processorHasAvx2()
{
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}
#endif

#if defined(TARVIMO_SIMD_NEON)
namespace neon {
using V = simd::Neon;
#include "vector_kernels_generic.h"
} // namespace neon
#endif

struct Available {
    std::array<ScanVectors, 3> widths{};
    std::size_t count = 0;
};

Available detect()
{
    Available available;
    available.widths[available.count++] = ScanVectors::none;
#if defined(TARVIMO_SIMD_X86)
    available.widths[available.count++] = ScanVectors::sse2;
    if (processorHasAvx2()) {
        available.widths[available.count++] = ScanVectors::avx2;
    }
#endif
#if defined(TARVIMO_SIMD_NEON)
    available.widths[available.count++] = ScanVectors::neon;
#endif
    return available;
}

const Available& available()
{
    static const Available widths = detect();
    return widths;
}

bool isAvailable(ScanVectors vectors)
{
    for (const ScanVectors width : availableScanVectors()) {
        if (width == vectors) {
            return true;
        }
    }
    return false;
}

} // namespace

std::span<const ScanVectors> availableScanVectors()
{
    const Available& widths = available();
    return {widths.widths.data(), widths.count};
}

ScanVectors widestScanVectors()
{
    return availableScanVectors().back();
}

std::string_view scanVectorsName(ScanVectors vectors)
{
    switch (vectors) {
    case ScanVectors::none:
        return "none";
    case ScanVectors::sse2:
        return "sse2";
    case ScanVectors::avx2:
        return "avx2";
    case ScanVectors::neon:
        return "neon";
    }
    return "?";
}

const VectorKernels* kernelsFor(ScanVectors vectors)
{
    if (!isAvailable(vectors)) {
        return nullptr;
    }
    switch (vectors) {
#if defined(TARVIMO_SIMD_X86)
    case ScanVectors::sse2:
        return &sse2::kernels;
    case ScanVectors::avx2:
        return &avx2::kernels;
#endif
#if defined(TARVIMO_SIMD_NEON)
    case ScanVectors::neon:
        return &neon::kernels;
#endif
    default:
        return nullptr;
    }
}

} // namespace tarvimo
