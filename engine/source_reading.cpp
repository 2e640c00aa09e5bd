/*
 * Runs one pass over the source through the ring's buffers. readStretches reads each buffer at its
 * offset, has the scanner cut it, and hands the stretch to the ring. While the scanner does not
 * yet judge the text UTF-8, it keeps the stretch in a local queue instead. readPass then empties
 * that queue: the waiting stretches go to the writer if the pass ended in a way that judged the
 * source, and their buffers are handed back otherwise.
 */
#include "source_reading.h"

#include "file_failure.h"
#include "part_writer.h"
#include "posix_file.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tarvimo {

namespace {

// readPass() but for the stretches it holds back while damage leaves a UTF-8 source in doubt,
// which it leaves in held, oldest first.
Stretch readStretches(const ReadingPass& pass, CutScanner& scanner, StretchRing& ring,
                      std::deque<Stretch>& held)
{
    // Only a UTF-8 scan keeps reading after the writer has ended, so that the whole source can
    // still prove not to be UTF-8.
    const bool scanOnAfterFailure = scanner.encoding() == SourceEncoding::utf8;
    Stretch last;
    last.kind = Stretch::Kind::end;
    std::size_t cutsTaken = 0;
    std::int64_t offset = 0;
    const OpenedSource& opened = pass.source;
    while (offset < opened.size) {
        if (pass.stop.stop_requested()) {
            last.kind = Stretch::Kind::stopped;
            return last;
        }
        if (pass.writer != nullptr && pass.writer->ended() && !scanOnAfterFailure) {
            return last;
        }
        const std::optional<std::size_t> slot = ring.emptySlot();
        if (!slot) {
            last.kind = Stretch::Kind::cancelled;
            return last;
        }
        unsigned char* const buffer = ring.buffer(*slot);
        // The slot size, or what remains for the last read: with 100-byte slots, a 250-byte source
        // is read at offset 200 with want 50.
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(std::int64_t(ring.slotSize()), opened.size - offset));
        const ssize_t got = readFully(opened.descriptor.get(), buffer, want, offset);
        // A short read means the file shrank after opening, since want never exceeds the size
        // fstat gave then.
        if (got < 0 || std::size_t(got) < want) {
            last.kind = Stretch::Kind::sourceFailed;
            last.detail = got < 0
                              ? fileFailureDetail(FileOperation::readSource, pass.sourcePath, errno)
                              : sourceShrankDetail(pass.sourcePath, opened.size, offset + got);
            ring.giveBack(*slot);
            return last;
        }
        std::optional<std::size_t> scanned = want;
        // Only the read reaching the source's end uses feed and finish, so that a character left
        // open is closed there; earlier buffers go through feedWhole, which may take fewer bytes
        // than it was given.
        if (offset + std::int64_t(want) < opened.size) {
            scanned = scanner.feedWhole({buffer, want});
        } else if (!scanner.feed({buffer, want}) || !scanner.finish()) {
            scanned.reset();
        }
        if (!scanned) {
            ring.giveBack(*slot);
            last.kind = Stretch::Kind::notUtf8;
            return last;
        }
        const std::vector<std::int64_t>& cuts = scanner.cuts();
        if (pass.writer == nullptr) {
            ring.giveBack(*slot);
        } else {
            Stretch stretch;
            stretch.slot = *slot;
            stretch.offset = offset;
            stretch.size = *scanned;
            // cutsTaken counts the cuts that earlier stretches already carry, so each stretch gets
            // only its own.
            stretch.cuts.assign(cuts.begin() + std::ptrdiff_t(cutsTaken), cuts.end());
            if (scanner.utf8SoFar()) {
                // Waiting stretches go first, oldest first, so that the writer still gets the
                // stretches in source order.
                for (Stretch& waited : held) {
                    ring.give(std::move(waited));
                }
                held.clear();
                ring.give(std::move(stretch));
            } else {
                held.push_back(std::move(stretch));
                // The next read needs a buffer that no stretch holds.
                if (held.size() == ring.slotCount()) {
                    ring.give(std::move(held.front()));
                    held.pop_front();
                }
            }
        }
        cutsTaken = cuts.size();
        // Advancing by what was scanned, not by want, makes the next read start again at a
        // character split at the buffer's end.
        offset += std::int64_t(*scanned);
    }
    // Set only at the text's end, as ceil(units / charsPerPart): 10 units at 4 per part give 3
    // parts.
    last.partCount = partsFor(scanner.units(), pass.charsPerPart);
    return last;
}

} // namespace

Stretch readPass(const ReadingPass& pass, CutScanner& scanner, StretchRing& ring)
{
    std::deque<Stretch> held;
    Stretch last = readStretches(pass, scanner, ring, held);
    // What waited goes to the writer before the pass ends, but where the source was never
    // judged UTF-8: its stretches are dropped unwritten.
    const bool judged =
        last.kind != Stretch::Kind::notUtf8 && last.kind != Stretch::Kind::sourceFailed;
    for (Stretch& stretch : held) {
        if (!judged) {
            ring.giveBack(stretch.slot);
        } else {
            ring.give(std::move(stretch));
        }
    }
    return last;
}

} // namespace tarvimo
