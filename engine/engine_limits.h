#pragma once

// The job's sizes and thresholds, in one place for the engine, its tests and the benchmarks:
// a test of buffer boundaries follows the real buffer.

#include <cstddef>
#include <cstdint>
#include <limits>

namespace tarvimo {

// Part numbers are signed 16-bit, so a job makes at most this many parts.
inline constexpr std::int32_t partLimit = std::numeric_limits<std::int16_t>::max();

// The one buffer the source is read through: large enough that system calls cost little per
// byte, small enough to stay in the processor's cache between the read and the scan.
inline constexpr std::size_t readBufferSize = std::size_t{128} << 10;

// A source without a byte-order mark is UTF-8 when its well-formed multi-byte characters number
// at least this many times its ill-formed sequences: a novel saved from the web with a stray
// byte here and there is still cut at its characters, while GB18030 text, which read as UTF-8
// is ill-formed at nearly every byte, never comes near.
inline constexpr std::int64_t utf8DamageRatio = 1000;

// How much of a file the source guard compares with the source at once, where it must compare
// bytes: a stop waits for little more than one such read.
inline constexpr std::size_t compareChunkSize = std::size_t{64} << 10;

// How many reading buffers the reading thread may fill ahead of the writing one.
inline constexpr std::size_t readRingSlots = 16;

// How far the writing may run ahead of the syncing where parts are made durable (on a medium a
// reader pulls): at most this many parts, holding at most this many bytes, are handed over and
// not yet durable. The bytes bound keeps the book out of the system's dirty memory, which a slow
// stick would otherwise take minutes to write back while every program that writes waits on it;
// the parts bound keeps the descriptors held open few.
inline constexpr std::int32_t flushAheadParts = 16;
inline constexpr std::int64_t flushAheadBytes = std::int64_t{16} << 20;

} // namespace tarvimo
