#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace tarvimo::bench {

// How the generated text is written: Chinese prose in either encoding, or Latin words only.
enum class NovelEncoding { gb18030, utf8, ascii };

// Produces exactly `size` bytes of reproducible novel-like text (the same seed gives the same
// bytes everywhere), handed to sink in pieces of about 1 MiB; returns its length in UTF-16 units.
std::int64_t generateNovel(NovelEncoding encoding, std::int64_t size, std::uint64_t seed,
                           const std::function<void(std::string_view)>& sink);

} // namespace tarvimo::bench
