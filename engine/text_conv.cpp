/*
 * Converts between UTF-16 and UTF-8 with ICU, each in two calls: one with no buffer to learn the
 * length, then one into a string of exactly that size. Ill-formed input comes out as U+FFFD
 * instead of failing.
 */
#include "text_conv.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unicode/ustring.h>

namespace tarvimo {

namespace {

constexpr UChar32 replacementCharacter = 0xFFFD;

// ICU takes lengths as int32_t and reads a negative one as "up to the first NUL".
std::int32_t icuLength(std::size_t size)
{
    // Refused rather than cast: a size past INT32_MAX would wrap to a wrong or negative length.
    if (size > static_cast<std::size_t>(INT32_MAX)) {
        throw std::length_error("text too long to convert");
    }
    return static_cast<std::int32_t>(size);
}

} // namespace

std::string toUtf8(std::u16string_view text)
{
    const std::int32_t sourceLength = icuLength(text.size());
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t needed = 0;
    u_strToUTF8WithSub(nullptr, 0, &needed, text.data(), sourceLength, replacementCharacter,
                       nullptr, &status);
    // The sizing call, having no buffer, reports U_BUFFER_OVERFLOW_ERROR while still setting
    // needed; only other failures throw.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        throw std::runtime_error(u_errorName(status));
    }
    // For example, u"é" (one unit) gives needed 2, so out holds two bytes and no terminator.
    std::string out(static_cast<std::size_t>(needed), '\0');
    // Reset, since an ICU call given a failure status on entry returns at once.
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), needed, &needed, text.data(), sourceLength, replacementCharacter,
                       nullptr, &status);
    // Filling the buffer exactly leaves no room for a terminator, which ICU reports as a warning.
    if (U_FAILURE(status)) {
        throw std::runtime_error(u_errorName(status));
    }
    return out;
}

std::u16string fromUtf8(std::string_view bytes)
{
    const std::int32_t sourceLength = icuLength(bytes.size());
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t needed = 0;
    u_strFromUTF8WithSub(nullptr, 0, &needed, bytes.data(), sourceLength, replacementCharacter,
                         nullptr, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        // As in toUtf8, but needed counts UTF-16 units.
        throw std::runtime_error(u_errorName(status));
    }
    std::u16string out(static_cast<std::size_t>(needed), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), needed, &needed, bytes.data(), sourceLength,
                         replacementCharacter, nullptr, &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(u_errorName(status));
    }
    return out;
}

} // namespace tarvimo
