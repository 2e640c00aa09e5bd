#pragma once

#include <cstddef>

namespace tarvimo {

// The byte rules of the source encodings: how bytes group into characters and how many UTF-16
// units each character takes. The scanner's vector kernels must count exactly as these do.

// Bytes (1, 2 or 4) of the GB18030 character at p, by byte pattern; 0 when the available bytes
// (at least one) cannot tell yet. Any byte that starts no whole sequence is a character alone.
int gb18030CharLength(const unsigned char* p, std::size_t available);

// UTF-16 units of a GB18030 character of the given length and first byte.
int gb18030CharUnits(unsigned char lead, int length);

// Bytes (1 to 4) of the well-formed UTF-8 sequence at p; minus the bytes (1 to 3) of its maximal
// subpart when ill-formed (the longest beginning of a well-formed sequence there, or the first byte
// alone where none begins), which a decoder replaces with one U+FFFD; 0 when the available bytes
// (at least one) are a well-formed beginning that cannot tell yet.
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

} // namespace tarvimo
