#pragma once

// The one reading loop of a pass over the source: reads it from its start through the ring's
// buffers, scans each buffer for the cuts and hands the scanned stretches on in order.

#include "cut_scanner.h"
#include "source_file.h"
#include "stretch_ring.h"

#include <cstdint>
#include <stop_token>
#include <string>

namespace tarvimo {

class PartWriter;

// ceil(units / n) for positive n.
inline std::int64_t partsFor(std::int64_t units, std::int32_t n)
{
    return units / n + (units % n != 0 ? 1 : 0);
}

struct ReadingPass {
    const OpenedSource& source;
    const std::u16string& sourcePath; // as the user is told of it
    std::int32_t charsPerPart = 1;
    std::stop_token stop;
    // The writer the stretches are given to through the ring, which it gives the buffers back
    // to; null for a pass that only counts, whose buffers the loop frees itself.
    const PartWriter* writer = nullptr;
};

// Reads and scans the source, a character begun at a buffer's end read again with what
// follows it, and gives each scanned stretch with its cuts to the ring, in order. Returns the
// stretch that ends the pass, which it leaves to the caller: the end of the text with the parts
// it makes, the source's failure, a source too damaged to be UTF-8, a stop, or (once the ring
// has stopped) cancelled. Reading ends early once the writer has ended, but for a source cut as
// UTF-8, which is scanned to its end even then: if it is not UTF-8 after all, every part goes
// back and the job starts again. While what a UTF-8 pass has scanned falls short of the damage
// ratio, the stretches wait with the reader, as many as the ring holds but one, before the
// writer gets them: a GB18030 source, damaged at nearly every byte read as UTF-8, is told apart
// within them and never written as UTF-8, while a UTF-8 novel with a stray byte is written as
// ever once the characters after the byte make up for it. A source whose reading fails while
// its stretches wait has them dropped unwritten, as one that proves not to be UTF-8.
Stretch readPass(const ReadingPass& pass, CutScanner& scanner, StretchRing& ring);

} // namespace tarvimo
