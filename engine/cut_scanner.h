#pragma once

#include "byte_rules.h"
#include "engine_limits.h"
#include "source_encoding.h"
#include "vector_kernels.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarvimo {

// When a source scanned as UTF-8 is UTF-8: when its well-formed multi-byte characters number at
// least damageRatio times its ill-formed sequences (so with none of those, always).
struct Utf8Judging {
    std::int64_t damageRatio = utf8DamageRatio;
    // The source's whole length in bytes, when known: the scan then gives up as soon as the
    // bytes left (at most one multi-byte character per two) can no longer make up the ratio.
    std::optional<std::int64_t> sourceSize;
};

// Streams over a source and finds the byte offsets after UTF-16 units n, 2n, 3n…; a cut that
// would fall between the two halves of a surrogate pair is made just after the pair. In UTF-8
// an ill-formed sequence (a maximal subpart, utf8CharLength) is one character of one unit.
class CutScanner {
public:
    // Cuts after every unitsPerPart (at least 1) units, keeping the first maxCuts offsets, and
    // counts long stretches with vectors of the given width (by the byte rules alone where this
    // build or processor lacks it).
    CutScanner(SourceEncoding encoding, std::int64_t unitsPerPart, std::size_t maxCuts,
               ScanVectors vectors = widestScanVectors(), Utf8Judging judging = {});

    // Scans the next bytes of the source; false once a UTF-8 source can no longer be UTF-8.
    bool feed(std::span<const unsigned char> bytes);

    // Scans the whole characters at the start of bytes and gives how many bytes they take; the
    // undecided beginning of a character after them (at most three bytes) is not kept, so the
    // caller feeds it again with the bytes that follow. For a caller that writes out what it
    // has scanned and so must know where every cut before a byte lies. Nothing once a UTF-8
    // source can no longer be UTF-8. Not to be mixed with feed() but for the source's last bytes.
    std::optional<std::size_t> feedWhole(std::span<const unsigned char> bytes);

    // Settles a character left open at the end; false when a UTF-8 source is not UTF-8.
    bool finish();

    SourceEncoding encoding() const { return encoding_; }

    // UTF-16 units of all characters settled so far.
    std::int64_t units() const { return units_; }

    // Bytes of all characters settled so far: where a UTF-8 scan that gave up stopped.
    std::int64_t bytesSettled() const { return offset_; }

    // In UTF-8, the well-formed characters of more than one byte and the ill-formed sequences
    // settled so far.
    std::int64_t multiByteCharacters() const { return multiByte_; }
    std::int64_t illFormedSequences() const { return illFormed_; }
    // Whether the UTF-8 settled so far would be UTF-8 were it the whole source.
    bool utf8SoFar() const { return mayBeUtf8(0); }

    // Cut offsets found so far, at most maxCuts of them, in increasing order.
    const std::vector<std::int64_t>& cuts() const { return cuts_; }

private:
    // Keeps the cut at byte offset at for the target unit count reached; gives the next target.
    std::int64_t addCut(std::int64_t at, std::int64_t reached);
    // Scans whole characters from data by the rules of one encoding; gives the bytes used.
    template <class Rules> std::size_t scan(const unsigned char* data, std::size_t size);
    // Settles the characters held back in carry_ that its bytes decide, all of them when final.
    bool drainCarry(bool final);
    // drainCarry() by the rules of one encoding.
    template <class Rules> bool drain(bool final);
    // Calls visit with the rules of this scanner's encoding, an empty object of their type.
    template <class Visit> auto withRules(Visit visit);
    // scan() by the rules of this scanner's encoding.
    std::size_t scanAny(const unsigned char* data, std::size_t size);
    // Counts an ill-formed UTF-8 sequence that ends at byte offset end; false once the source
    // can no longer be UTF-8.
    bool countIllFormed(std::int64_t end);
    // Whether the counts so far, with bytesLeft still to come, may yet make the source UTF-8.
    bool mayBeUtf8(std::int64_t bytesLeft) const;

    SourceEncoding encoding_;
    std::int64_t unitsPerPart_;
    std::size_t maxCuts_;
    std::int64_t units_ = 0;
    std::int64_t nextCut_;
    std::int64_t offset_ = 0; // where the next unsettled character begins
    Utf8Judging judging_;
    std::int64_t multiByte_ = 0;
    std::int64_t illFormed_ = 0;
    bool notUtf8_ = false;         // a UTF-8 scan gave up
    const VectorKernels* kernels_; // null: by the byte rules alone
    unsigned char carry_[4] = {};
    std::size_t carrySize_ = 0;
    std::vector<std::int64_t> cuts_;
};

} // namespace tarvimo
