#pragma once

#include <string>
#include <string_view>

namespace tarvimo {

// The UTF-8 form of a UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);

// The UTF-16 form of UTF-8 bytes; each ill-formed sequence becomes U+FFFD.
std::u16string fromUtf8(std::string_view bytes);

} // namespace tarvimo
