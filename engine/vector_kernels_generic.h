// The scan's vector kernels, written once over a vector type V (simd.h). No include guard:
// vector_kernels.cpp includes this once for each width, inside that width's own namespace and
// target region, after every header it needs.
//
// Both kernels count whole 64-byte blocks far from any cut; the scanner takes the characters
// next to a cut, and whatever a kernel leaves, by the byte rules (byte_rules.h), which they must
// match exactly.

using Vec = typename V::Vec;

constexpr int lanes = static_cast<int>(kernelBlockSize) / V::bytes;
constexpr std::uint64_t evenBits = 0x5555555555555555ULL;

// One bit per byte of the block at p, byte 0 lowest: whether test marks it.
template <Vec (*test)(Vec)> TARVIMO_SIMD_INLINE std::uint64_t blockMask(const unsigned char* p)
{
    std::uint64_t bits = 0;
    for (int lane = 0; lane < lanes; ++lane) {
        bits |= V::mask(test(V::load(p + std::ptrdiff_t{V::bytes} * lane))) << (V::bytes * lane);
    }
    return bits;
}

// ---------------------------------------------------------------------------------------------
// UTF-8

// The checks every byte needs, on the lane at q, each byte judged with the three before it (read
// again from memory, which costs less than shifting them in from the lane before). Marks in
// wrong a byte that fails them, counts the continuation bytes and the bytes that are no ASCII,
// and marks in rare the bytes that need utf8RareLane at them and at the byte after them.
TARVIMO_SIMD_INLINE void utf8Lane(const unsigned char* q, Vec& wrong, Vec& continuations,
                                  Vec& nonAscii, Vec& rare)
{
    const Vec v = V::load(q);
    // Nonzero where a lead one, two or three bytes back claims this byte.
    const Vec claimed = V::or_(V::or_(V::subSatU(V::load(q - 1), V::splat(0xBF)),
                                      V::subSatU(V::load(q - 2), V::splat(0xDF))),
                               V::subSatU(V::load(q - 3), V::splat(0xEF)));
    // Read as signed, 0x80–0xBF are the bytes below -64.
    const Vec continuation = V::greater(V::splat(0xC0), v);
    // A continuation byte nothing claims, a claimed byte that is none, or 0xC0 or 0xC1, which
    // are in no well-formed sequence.
    wrong = V::or_(wrong, V::or_(V::eq(continuation, V::eq(claimed, V::zero())),
                                 V::eq(V::and_(v, V::splat(0xFE)), V::splat(0xC0))));
    continuations = V::sub(continuations, continuation);
    nonAscii = V::sub(nonAscii, V::greater(V::zero(), v));
    rare = V::or_(rare, V::or_(V::or_(V::eq(v, V::splat(0xE0)), V::eq(v, V::splat(0xED))),
                               V::eq(V::maxU(v, V::splat(0xF0)), v)));
}

// The checks for the bytes that are seldom in Chinese text, on the lane at q: 0xF5–0xFF, which
// are in no well-formed sequence, and the second bytes after 0xE0 and 0xF0 (whose lowest
// continuation bytes make overlong forms) and after 0xED and 0xF4 (whose highest make
// surrogates and code points beyond U+10FFFF). Counts the four-byte leads, whose characters
// take two units.
TARVIMO_SIMD_INLINE void utf8RareLane(const unsigned char* q, Vec& wrong, Vec& fourByteLeads)
{
    const Vec v = V::load(q);
    const Vec back1 = V::load(q - 1);
    // Read as signed, 0x80–0x9F are the bytes below -96, 0x80–0x8F those below -112.
    const Vec belowA0 = V::greater(V::splat(0xA0), v);
    const Vec below90 = V::greater(V::splat(0x90), v);
    const Vec narrow = V::or_(V::or_(V::and_(V::eq(back1, V::splat(0xE0)), belowA0),
                                     V::andNot(V::eq(back1, V::splat(0xED)), belowA0)),
                              V::or_(V::and_(V::eq(back1, V::splat(0xF0)), below90),
                                     V::andNot(V::eq(back1, V::splat(0xF4)), below90)));
    wrong = V::or_(wrong, V::or_(narrow, V::subSatU(v, V::splat(0xF4))));
    fourByteLeads = V::sub(fourByteLeads, V::eq(V::maxU(v, V::splat(0xF0)), v));
}

// Checks and counts blocks of UTF-8 from p, where a character begins and the three bytes before
// p claim none after them, up to the first block that holds a byte breaking a rule.
Utf8Count utf8Count(const unsigned char* p, std::size_t blocks)
{
    Utf8Count count;
    typename V::Sums continuationSums = V::noSums();
    typename V::Sums nonAsciiSums = V::noSums();
    typename V::Sums fourByteSums = V::noSums();
    bool rareBefore = false;
    for (; count.blocks < blocks; ++count.blocks, p += kernelBlockSize) {
        Vec wrong = V::zero();
        Vec continuations = V::zero();
        Vec nonAscii = V::zero();
        Vec rare = V::zero();
        for (int lane = 0; lane < lanes; ++lane) {
            utf8Lane(p + std::ptrdiff_t{V::bytes} * lane, wrong, continuations, nonAscii, rare);
        }
        const bool rareHere = V::any(rare);
        const bool rareChecked = rareHere || rareBefore;
        Vec fourByteLeads = V::zero();
        if (rareChecked) {
            for (int lane = 0; lane < lanes; ++lane) {
                utf8RareLane(p + std::ptrdiff_t{V::bytes} * lane, wrong, fourByteLeads);
            }
        }
        if (V::any(wrong)) {
            break;
        }
        continuationSums = V::addSums(continuationSums, continuations);
        nonAsciiSums = V::addSums(nonAsciiSums, nonAscii);
        if (rareChecked) {
            fourByteSums = V::addSums(fourByteSums, fourByteLeads);
        }
        rareBefore = rareHere;
    }
    const auto bytes = static_cast<std::int64_t>(count.blocks * kernelBlockSize);
    const auto continuationBytes = static_cast<std::int64_t>(V::total(continuationSums));
    count.units = bytes - continuationBytes + static_cast<std::int64_t>(V::total(fourByteSums));
    // In well-formed text every byte that is no ASCII is a continuation or a lead.
    count.multiByte = static_cast<std::int64_t>(V::total(nonAsciiSums)) - continuationBytes;
    return count;
}

// ---------------------------------------------------------------------------------------------
// GB18030
//
// A byte 0x81–0xFE (a lead) that begins a character takes the byte after it as its second when
// that byte is 0x40–0x7E or 0x80–0xFE (a trail); in a run of leads that begins at a character
// boundary every second byte is therefore a second byte, and the byte after a run of odd length
// is the second byte of the run's last lead (a double-byte character if it is a trail). Which
// bytes follow a lead that way is the same question as which characters a run of backslashes
// escapes, answered for 64 bytes at once with an addition that carries through each run. The
// only thing that breaks it is a four-byte character (lead, digit, lead, digit), whose third
// byte is a lead that begins no character; those are found apart, where a lead is followed by
// a byte that is no trail.

// 0xFF where v holds a byte 0x81–0xFE: the bytes below -1 as signed but 0x80.
TARVIMO_SIMD_INLINE Vec leadBytes(Vec v)
{
    return V::andNot(V::greater(V::splat(0xFF), v), V::eq(v, V::splat(0x80)));
}

// 0xFF where v holds a byte 0x40–0x7E or 0x80–0xFE.
TARVIMO_SIMD_INLINE Vec trailBytes(Vec v)
{
    return V::or_(V::greater(V::splat(0xFF), v),
                  V::andNot(V::greater(v, V::splat(0x3F)), V::eq(v, V::splat(0x7F))));
}

// 0xFF where v holds a digit 0x30–0x39.
TARVIMO_SIMD_INLINE Vec digitBytes(Vec v)
{
    return V::and_(V::greater(v, V::splat(0x2F)), V::greater(V::splat(0x3A), v));
}

// The bytes of a block that are the second of a character begun by the lead before them, given
// the block's leads; carry says that the block's first byte is one, and tells the same of the
// next block's.
TARVIMO_SIMD_INLINE std::uint64_t gbSecondBytes(std::uint64_t leads, std::uint64_t& carry)
{
    leads &= ~carry;
    const std::uint64_t follows = (leads << 1) | carry;
    // Runs that begin on an odd byte; adding their first bit clears them.
    const std::uint64_t oddStarts = leads & ~evenBits & ~follows;
    unsigned long long evenRuns = 0;
    carry = __builtin_uaddll_overflow(oddStarts, leads, &evenRuns) ? 1 : 0;
    // In runs that begin on an even byte the odd bytes follow a lead, in the others the even.
    return (evenBits ^ (evenRuns << 1)) & follows;
}

// Corrects the units of a block whose leads are followed by bytes that are no trails (in
// aloneAfterLead) for its four-byte characters: each was counted as four characters. False when
// the masks cannot settle them: one that may run into the block before or after, or two in a
// row, where the third byte of the first looks like the lead of the second.
TARVIMO_SIMD_INLINE bool gbFourByteCharacters(const unsigned char* p, std::uint64_t leads,
                                              std::uint64_t aloneAfterLead, std::uint64_t carryIn,
                                              std::int64_t& units)
{
    const std::uint64_t digits = blockMask<digitBytes>(p);
    const std::uint64_t digitAfterLead = aloneAfterLead & digits;
    if ((carryIn & digits) != 0 || (digitAfterLead >> 62) != 0) {
        return false;
    }
    const std::uint64_t fours = (digitAfterLead >> 1) & (leads >> 2) & (digits >> 3);
    if ((fours & (fours << 2)) != 0) {
        return false;
    }
    units -= 3 * std::int64_t{V::popcount(fours)};
    for (std::uint64_t rest = fours; rest != 0; rest &= rest - 1) {
        units += gb18030CharUnits(p[std::countr_zero(rest)], 4) - 1;
    }
    return true;
}

// Counts blocks of GB18030 from p, where a character begins, as far as the masks settle them.
Gb18030Count gb18030Count(const unsigned char* p, std::size_t blocks)
{
    Gb18030Count count;
    std::uint64_t carry = 0;
    for (; count.blocks < blocks; ++count.blocks, p += kernelBlockSize) {
        const std::uint64_t leads = blockMask<leadBytes>(p);
        const std::uint64_t carryIn = carry;
        const std::uint64_t seconds = gbSecondBytes(leads, carry);
        std::int64_t units = std::int64_t{64} - V::popcount(seconds);
        // The bytes after runs of odd length: those that are no trail begin a character after a
        // lead that stands alone, or is the first of four bytes. Seldom in most text, so the
        // trails are only looked for where there are such bytes.
        if (const std::uint64_t afterOddRuns = seconds & ~leads; afterOddRuns != 0) {
            const std::uint64_t alone = afterOddRuns & ~blockMask<trailBytes>(p);
            units += V::popcount(alone);
            if (alone != 0 && !gbFourByteCharacters(p, leads, alone, carryIn, units)) {
                carry = carryIn;
                break;
            }
        }
        count.units += units;
    }
    count.unfinished = carry;
    count.units -= static_cast<std::int64_t>(carry);
    return count;
}

constexpr VectorKernels kernels{&utf8Count, &gb18030Count};
