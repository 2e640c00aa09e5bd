#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarvimo {

// The vector width the scan counts long stretches of text with; none counts by the byte rules
// alone.
enum class ScanVectors { none, sse2, avx2, neon };

// Every width this build can use on this processor, none first and the widest last.
std::span<const ScanVectors> availableScanVectors();

// The widest width this build can use on this processor.
ScanVectors widestScanVectors();

// A short name of the width ("none", "sse2", "avx2", "neon").
std::string_view scanVectorsName(ScanVectors vectors);

// The kernels count whole blocks of this many bytes.
constexpr std::size_t kernelBlockSize = 64;

// What a UTF-8 kernel found in its blocks.
struct Utf8Count {
    std::size_t blocks = 0;     // taken from the start, up to the first with a byte breaking a rule
    std::int64_t units = 0;     // of the characters that begin in the blocks taken, whole or not
    std::int64_t multiByte = 0; // of those characters, the ones of more than one byte
};

// What a GB18030 kernel found in its blocks.
struct Gb18030Count {
    std::size_t blocks = 0;     // blocks taken from the start, all of whose characters it settled
    std::int64_t units = 0;     // of the characters in them, the unfinished one left out
    std::size_t unfinished = 0; // 1 when the last byte taken is a lead whose second byte is next
};

// The kernels of one width; each reads exactly its blocks' bytes (UTF-8 also the three before).
struct VectorKernels {
    // Checks and counts blocks of UTF-8 from p, where a character begins and the three bytes
    // before p claim none after them, up to the first block holding a byte that breaks a rule.
    Utf8Count (*utf8)(const unsigned char* p, std::size_t blocks);
    // Counts blocks of GB18030 from p, where a character begins, as far as the blocks hold
    // only what the masks settle: ASCII, double-byte characters, lone bytes, and four-byte
    // characters apart from one another.
    Gb18030Count (*gb18030)(const unsigned char* p, std::size_t blocks);
};

// The kernels of that width; null for none and for a width not available here.
const VectorKernels* kernelsFor(ScanVectors vectors);

} // namespace tarvimo
