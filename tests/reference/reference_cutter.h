#pragma once

// The cutting rules written out a second time, for tests, fuzzers and benchmarks to hold the
// engine against. ICU decodes; where ICU refuses bytes, the byte rules below group them (in
// UTF-8, ICU's own maximal subparts); the cuts are counted by hand in UTF-16 units. Nothing here
// calls the engine: only the engine's threshold of damage comes from its header.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvimo::reference {

enum class Encoding { utf8, gb18030, utf16le, utf16be };

// A source's encoding by the rules: FF FE opens UTF-16LE, FE FF opens UTF-16BE; a source whose
// well-formed multi-byte characters, as ICU reads it as UTF-8, number at least utf8DamageRatio
// times the ill-formed sequences ICU replaces is UTF-8, and every other byte string GB18030.
Encoding encodingOf(std::string_view source);

// Where one character's bytes begin in the source, and how many UTF-16 units it counts;
// illFormed for a UTF-8 sequence ICU replaces with U+FFFD (a maximal subpart), one unit.
struct Character {
    std::int64_t offset;
    int units;
    bool illFormed = false;
};

// The characters of the source read in the given encoding, in order; every byte belongs to some
// character.
std::vector<Character> characters(std::string_view source, Encoding encoding);

// How a source is cut into parts of n units.
struct Plan {
    Encoding encoding = Encoding::utf8;
    std::int64_t sourceSize = 0;
    std::int64_t units = 0; // L
    // The byte offset after units n, 2n, 3n… up to L (a cut inside a surrogate pair moves past
    // the pair), at most maxCuts of them.
    std::vector<std::int64_t> cuts;
    // ceil(L / n); 0 when n is not positive.
    std::int64_t partCount = 0;

    // Source bytes [partBegin(k), partEnd(k)) are the piece of part k (1-based).
    std::int64_t partBegin(std::int64_t k) const;
    std::int64_t partEnd(std::int64_t k) const;
};

// The plan for cutting source into parts of n units, in its own encoding or the one given.
Plan plan(std::string_view source, std::int64_t n, std::optional<Encoding> encoding = std::nullopt,
          std::size_t maxCuts = std::numeric_limits<std::size_t>::max());

// The bytes one job adds to part k: the source's byte-order mark first for parts after the
// first of a UTF-16 source, then the piece, then CR LF in the source's form.
std::string partBytes(std::string_view source, const Plan& plan, std::int64_t k);

// The bytes one job adds to each of its parts, in part order; none when n is not positive.
std::vector<std::string> partFiles(std::string_view source, std::int64_t n);

// The bytes of text in the given encoding (with no byte-order mark added), through ICU.
std::string encode(std::u16string_view text, Encoding encoding);

// The text of the bytes in the given encoding through ICU, or nothing where ICU refuses a byte.
std::optional<std::u16string> decode(std::string_view bytes, Encoding encoding);

// "Big5" and the like: bytes through any converter ICU has, or nothing where it refuses them.
std::optional<std::u16string> decodeAs(std::string_view bytes, const char* converterName);
std::string encodeAs(std::u16string_view text, const char* converterName);

} // namespace tarvimo::reference
