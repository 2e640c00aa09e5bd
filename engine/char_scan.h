#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarvimo {

// How the bytes of a source are grouped into characters.
enum class SourceEncoding { utf8, gb18030, utf16le, utf16be };

// The encoding a source's first bytes announce: FF FE opens UTF-16LE and FE FF UTF-16BE, as no
// UTF-8 or GB18030 text begins; nothing for any other start.
std::optional<SourceEncoding> byteOrderMarkEncoding(std::span<const unsigned char> start);

// Bytes (1, 2 or 4) of the GB18030 character at p, by byte pattern; 0 when the available bytes
// (at least one) cannot tell yet. Any byte that starts no whole sequence is a character alone.
int gb18030CharLength(const unsigned char* p, std::size_t available);

// UTF-16 units of a GB18030 character of the given length and first byte.
int gb18030CharUnits(unsigned char lead, int length);

// Bytes (1 to 4) of the well-formed UTF-8 sequence at p; -1 when ill-formed; 0 when the available
// bytes (at least one) are a well-formed beginning that cannot tell yet.
int utf8CharLength(const unsigned char* p, std::size_t available);

// Bytes (2 or 4) of the UTF-16 character at p: a high surrogate followed by a low one is a
// pair of four bytes, any other code unit stands alone, a lone surrogate too; 0 when the
// available bytes cannot tell yet (fewer than two, or a high surrogate with fewer than four).
int utf16CharLength(const unsigned char* p, std::size_t available, bool bigEndian);

// UTF-16 units of a well-formed UTF-8 sequence of the given length.
constexpr int utf8CharUnits(int length)
{
    return length == 4 ? 2 : 1;
}

// The vector instructions the scan counts long stretches of text with: the baseline of the
// processor family (SSE2 on x86-64), or AVX2 where the processor has it.
enum class ScanVectors { baseline, avx2 };

// Whether this build on this processor can use them.
bool scanVectorsAvailable(ScanVectors vectors);

// Makes scanners created from now on use these vectors (the baseline when they are not
// available); gives the choice made before. The widest available is chosen at start-up; tests
// take each kind in turn, since both must count alike.
ScanVectors useScanVectors(ScanVectors vectors);

// Streams over a source and finds the byte offsets after UTF-16 units n, 2n, 3n…; a cut that
// would fall between the two halves of a surrogate pair is made just after the pair.
class CutScanner {
public:
    // Cuts after every unitsPerPart (at least 1) units, keeping the first maxCuts offsets.
    CutScanner(SourceEncoding encoding, std::int64_t unitsPerPart, std::size_t maxCuts);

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
    // scan() by the rules of this scanner's encoding.
    std::size_t scanAny(const unsigned char* data, std::size_t size);

    SourceEncoding encoding_;
    std::int64_t unitsPerPart_;
    std::size_t maxCuts_;
    std::int64_t units_ = 0;
    std::int64_t nextCut_;
    std::int64_t offset_ = 0; // where the next unsettled character begins
    bool illFormed_ = false;
    bool wide_; // counts with AVX2
    unsigned char carry_[4] = {};
    std::size_t carrySize_ = 0;
    std::vector<std::int64_t> cuts_;
};

} // namespace tarvimo
