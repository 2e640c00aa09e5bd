#pragma once

// The encodings a source may be in, and what its first bytes say of it: opening a source needs
// no more than this.

#include <optional>
#include <span>

namespace tarvimo {

// How the bytes of a source are grouped into characters.
enum class SourceEncoding { utf8, gb18030, utf16le, utf16be };

// The encoding a source's first bytes announce: FF FE opens UTF-16LE and FE FF UTF-16BE, as no
// UTF-8 or GB18030 text begins; nothing for any other start.
inline std::optional<SourceEncoding> byteOrderMarkEncoding(std::span<const unsigned char> start)
{
    if (start.size() >= 2 && start[0] == 0xFF && start[1] == 0xFE) {
        return SourceEncoding::utf16le;
    }
    if (start.size() >= 2 && start[0] == 0xFE && start[1] == 0xFF) {
        return SourceEncoding::utf16be;
    }
    return std::nullopt;
}

} // namespace tarvimo
