#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace tarvimo::bench {

// The kinds of text the benchmarks cut. The first five are the same kind of Chinese prose: hanzi
// of GB 2312 in GB 18030; a fifth of them GBK hanzi outside GB 2312; that with digits or a Latin
// word between hanzi every few characters; the first kind in UTF-8; and in UTF-16LE behind a
// byte-order mark. The last is Latin words and digits only.
enum class TextKind { gb2312Novel, gbkNovel, latinBetweenHanzi, utf8Novel, utf16leNovel, ascii };

// A short name for the kind, for file and benchmark names.
std::string_view textKindName(TextKind kind);

// Produces exactly `size` bytes (even for UTF-16) of reproducible text of that kind (the same
// seed gives the same bytes everywhere), handed to sink in pieces of about 1 MiB; returns its
// length in UTF-16 units, a byte-order mark included.
std::int64_t generateText(TextKind kind, std::int64_t size, std::uint64_t seed,
                          const std::function<void(std::string_view)>& sink);

} // namespace tarvimo::bench
