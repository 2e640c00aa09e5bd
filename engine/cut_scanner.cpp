#include "cut_scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

namespace tarvimo {

namespace {

constexpr std::int64_t noMoreCuts = std::numeric_limits<std::int64_t>::max();
constexpr auto blockSize = static_cast<std::int64_t>(kernelBlockSize);

struct Gb18030Rules {
    static constexpr SourceEncoding encoding = SourceEncoding::gb18030;
    static int length(const unsigned char* p, std::size_t available)
    {
        return gb18030CharLength(p, available);
    }
    static int units(const unsigned char* p, int length) { return gb18030CharUnits(p[0], length); }
    // A sequence cut off by the source's end: its first byte stands alone.
    static int cutOffLength(std::size_t) { return 1; }
};

// A character of UTF-16 is its bytes' worth of units, but for a last odd byte, which is one.
template <bool bigEndian> struct Utf16Rules {
    static constexpr SourceEncoding encoding =
        bigEndian ? SourceEncoding::utf16be : SourceEncoding::utf16le;
    static int length(const unsigned char* p, std::size_t available)
    {
        return utf16CharLength(p, available, bigEndian);
    }
    static int units(const unsigned char*, int length) { return length == 4 ? 2 : 1; }
    // A high surrogate cut off by the source's end stands alone, as does a last odd byte.
    static int cutOffLength(std::size_t available)
    {
        return static_cast<int>(std::min<std::size_t>(available, 2));
    }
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
        return utf8CharLength(p, available);
    }
    // An ill-formed sequence (a negative length) is one unit, as the U+FFFD a decoder puts for it.
    static int units(const unsigned char*, int length)
    {
        return length < 0 ? 1 : utf8CharUnits(length);
    }
    // A sequence cut off by the source's end is ill-formed: its bytes are one maximal subpart.
    static int cutOffLength(std::size_t available) { return -static_cast<int>(available); }
};

} // namespace

CutScanner::CutScanner(SourceEncoding encoding, std::int64_t unitsPerPart, std::size_t maxCuts,
                       ScanVectors vectors, Utf8Judging judging)
    : encoding_(encoding), unitsPerPart_(unitsPerPart < 1 ? 1 : unitsPerPart), maxCuts_(maxCuts),
      nextCut_(maxCuts == 0 ? noMoreCuts : unitsPerPart_), judging_(judging),
      kernels_(kernelsFor(vectors))
{
}

bool CutScanner::mayBeUtf8(std::int64_t bytesLeft) const
{
    std::int64_t needed = 0;
    if (__builtin_mul_overflow(std::max<std::int64_t>(judging_.damageRatio, 0), illFormed_,
                               &needed)) {
        return false;
    }
    return multiByte_ + bytesLeft / 2 >= needed;
}

bool CutScanner::countIllFormed(std::int64_t end)
{
    ++illFormed_;
    if (judging_.sourceSize && !mayBeUtf8(std::max<std::int64_t>(*judging_.sourceSize - end, 0))) {
        notUtf8_ = true;
    }
    return !notUtf8_;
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
    while (carrySize_ > 0 && size > 0 && !notUtf8_) {
        carry_[carrySize_++] = *p++;
        --size;
        drainCarry(false);
    }
    if (notUtf8_) {
        return false;
    }
    if (size == 0) {
        return true;
    }
    const std::size_t used = scanAny(p, size);
    if (notUtf8_) {
        return false;
    }
    // What is left is the undecided beginning of one character, shorter than any whole one.
    carrySize_ = size - used;
    std::memcpy(carry_, p + used, carrySize_);
    return true;
}

std::optional<std::size_t> CutScanner::feedWhole(std::span<const unsigned char> bytes)
{
    if (notUtf8_) {
        return std::nullopt;
    }
    const std::size_t used = scanAny(bytes.data(), bytes.size());
    if (notUtf8_) {
        return std::nullopt;
    }
    return used;
}

bool CutScanner::finish()
{
    if (!notUtf8_) {
        drainCarry(true);
    }
    if (!notUtf8_ && encoding_ == SourceEncoding::utf8 && !mayBeUtf8(0)) {
        notUtf8_ = true;
    }
    return !notUtf8_;
}

template <class Visit> auto CutScanner::withRules(Visit visit)
{
    switch (encoding_) {
    case SourceEncoding::gb18030:
        return visit(Gb18030Rules{});
    case SourceEncoding::utf16le:
        return visit(Utf16Rules<false>{});
    case SourceEncoding::utf16be:
        return visit(Utf16Rules<true>{});
    case SourceEncoding::utf8:
        break;
    }
    return visit(Utf8Rules{});
}

std::size_t CutScanner::scanAny(const unsigned char* data, std::size_t size)
{
    return withRules([&](auto rules) { return scan<decltype(rules)>(data, size); });
}

bool CutScanner::drainCarry(bool final)
{
    return withRules([&](auto rules) { return drain<decltype(rules)>(final); });
}

template <class Rules> bool CutScanner::drain(bool final)
{
    while (carrySize_ > 0) {
        int length = Rules::length(carry_, carrySize_);
        if (length == 0 && !final) {
            return true;
        }
        if (length == 0) {
            length = Rules::cutOffLength(carrySize_);
        }
        const int bytes = std::abs(length);
        offset_ += bytes;
        units_ += Rules::units(carry_, length);
        if constexpr (Rules::encoding == SourceEncoding::utf8) {
            multiByte_ += length > 1 ? 1 : 0;
        }
        while (nextCut_ <= units_) {
            nextCut_ = addCut(offset_, nextCut_);
        }
        carrySize_ -= static_cast<std::size_t>(bytes);
        std::memmove(carry_, carry_ + bytes, carrySize_);
        if (length < 0 && !countIllFormed(offset_)) {
            return false;
        }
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
    // Where the UTF-8 kernel may start: it reads the three bytes before, which must lie in the
    // bytes given and hold whole well-formed characters.
    const unsigned char* clean = data + 3;
    // One character by the byte rules; false when it runs past the bytes, or when a UTF-8
    // source can no longer be UTF-8.
    const auto step = [&]() {
        const int length = Rules::length(p, static_cast<std::size_t>(end - p));
        if (length == 0) {
            return false;
        }
        units += Rules::units(p, length);
        if constexpr (Rules::encoding == SourceEncoding::utf8) {
            multiByte_ += length > 1 ? 1 : 0;
        }
        p += std::abs(length);
        if (length < 0) {
            clean = p + 3; // an ill-formed UTF-8 sequence
        }
        while (next <= units) {
            next = addCut(base + (p - data), next);
        }
        return length > 0 || countIllFormed(base + (p - data));
    };
    // Characters by the byte rules up to stop (the last may end past it); false as step.
    const auto stepTo = [&](const unsigned char* stop) {
        while (p < stop) {
            if (!step()) {
                return false;
            }
        }
        return true;
    };
    // Whole blocks no cut can fall in: the next cut is more units away than they have bytes.
    // Where one may, a single block is counted and, if the cut is in it, taken by the byte rules.
    const auto blocksToCount = [&](bool& cutNear) {
        const std::int64_t room = next - units - 1;
        const std::int64_t blocks = std::min<std::int64_t>((end - p) / blockSize, room / blockSize);
        cutNear = blocks == 0;
        return static_cast<std::size_t>(cutNear ? 1 : blocks);
    };
    bool more = true;
    if constexpr (Rules::encoding == SourceEncoding::utf16le ||
                  Rules::encoding == SourceEncoding::utf16be) {
        // Every two bytes are one unit, so far from a cut whole units are counted by their
        // bytes alone, with no vectors; the stretch only must not end between the halves of a
        // pair. Without vectors the byte rules take every character, as for the others.
        while (more && kernels_ != nullptr && end - p >= 4) {
            auto take = std::min<std::int64_t>((end - p) / 2 - 1, next - units - 1);
            if (take > 0 && Rules::awaitsPartner(p + 2 * take)) {
                --take;
            }
            if (take <= 0) {
                more = step();
                continue;
            }
            p += 2 * take;
            units += take;
        }
    } else if (kernels_ != nullptr) {
        if constexpr (Rules::encoding == SourceEncoding::utf8) {
            // Runs of blocks as long as the cuts allow, up to a block that holds an ill-formed
            // sequence, which the byte rules take.
            while (more && end - p >= blockSize) {
                if (p < clean) {
                    more = step();
                    continue;
                }
                bool cutNear = false;
                const Utf8Count run = kernels_->utf8(p, blocksToCount(cutNear));
                if (run.blocks == 0) {
                    more = stepTo(p + blockSize);
                    continue;
                }
                // A character begun in the last three bytes may go on past them; it is left for
                // the next run.
                const unsigned char* runEnd = p + run.blocks * kernelBlockSize;
                const int unfinished = runEnd[-1] >= 0xC0   ? 1
                                       : runEnd[-2] >= 0xE0 ? 2
                                       : runEnd[-3] >= 0xF0 ? 3
                                                            : 0;
                std::int64_t runUnits = run.units;
                std::int64_t runMultiByte = run.multiByte;
                if (unfinished > 0) {
                    runEnd -= unfinished;
                    runUnits -= *runEnd >= 0xF0 ? 2 : 1;
                    --runMultiByte;
                }
                if (cutNear && units + runUnits >= next) {
                    more = stepTo(runEnd); // the cut is in the block
                    continue;
                }
                p = runEnd;
                units += runUnits;
                multiByte_ += runMultiByte;
            }
        } else {
            while (more && end - p >= blockSize) {
                bool cutNear = false;
                const std::size_t blocks = blocksToCount(cutNear);
                const Gb18030Count run = kernels_->gb18030(p, blocks);
                if (run.blocks == 0) {
                    more = stepTo(p + blockSize); // what the masks cannot settle
                    continue;
                }
                const unsigned char* const runEnd =
                    p + run.blocks * kernelBlockSize - run.unfinished;
                if (cutNear && units + run.units >= next) {
                    more = stepTo(runEnd); // the cut is in the block
                    continue;
                }
                p = runEnd;
                units += run.units;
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
