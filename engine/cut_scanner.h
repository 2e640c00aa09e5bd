#pragma once

#include "byte_rules.h"
#include "source_encoding.h"
#include "vector_kernels.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarvimo {

// Streams over a source and finds the byte offsets after UTF-16 units n, 2n, 3n…; a cut that
// would fall between the two halves of a surrogate pair is made just after the pair.
class CutScanner {
public:
    // Cuts after every unitsPerPart (at least 1) units, keeping the first maxCuts offsets, and
    // counts long stretches with vectors of the given width (by the byte rules alone where this
    // build or processor lacks it).
    CutScanner(SourceEncoding encoding, std::int64_t unitsPerPart, std::size_t maxCuts,
               ScanVectors vectors = widestScanVectors());

    // Scans the next bytes of the source; false once a UTF-8 source proves ill-formed.
    bool feed(std::span<const unsigned char> bytes);

    // Scans the whole characters at the start of bytes and gives how many bytes they take; the
    // undecided beginning of a character after them (at most three bytes) is not kept, so the
    // caller feeds it again with the bytes that follow. For a caller that writes out what it
    // has scanned and so must know where every cut before a byte lies. Nothing when a UTF-8
    // source proves ill-formed. Not to be mixed with feed() but for the source's last bytes.
    std::optional<std::size_t> feedWhole(std::span<const unsigned char> bytes);

    // Settles a character left open at the end; false when a UTF-8 source ends ill-formed.
    bool finish();

    SourceEncoding encoding() const { return encoding_; }

    // UTF-16 units of all characters settled so far.
    std::int64_t units() const { return units_; }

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

    SourceEncoding encoding_;
    std::int64_t unitsPerPart_;
    std::size_t maxCuts_;
    std::int64_t units_ = 0;
    std::int64_t nextCut_;
    std::int64_t offset_ = 0; // where the next unsettled character begins
    bool illFormed_ = false;
    const VectorKernels* kernels_; // null: by the byte rules alone
    unsigned char carry_[4] = {};
    std::size_t carrySize_ = 0;
    std::vector<std::int64_t> cuts_;
};

} // namespace tarvimo
