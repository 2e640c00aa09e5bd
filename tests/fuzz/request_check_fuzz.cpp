// Arbitrary box texts against the number reading and checkRequest.
//
// Input: UTF-16LE code units (a last odd byte is dropped), unpaired surrogates and all. The first
// three U+FFFF units separate the four texts in the order of SplitRequest: source path, output
// folder, count text, base name; texts without a separator before them are empty, and the base
// name takes everything after the third separator.
//
// Every property is checked against a reference of its own rather than against the engine's
// helpers: the numeric test against a plain ASCII pattern, the value against the C library's
// strtod, the rounding against nearbyint in the default rounding mode (halves to even).

#include "engine.h"
#include "fuzz_check.h"
#include "number_reading.h"
#include "refusal_messages.h"

#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using tarvimo::checkRequest;
using tarvimo::isNumericText;
using tarvimo::leadingNumberValue;
using tarvimo::RequestCheck;
using tarvimo::SplitRequest;

// Longer count texts skip the longest-numeric-prefix search, which is quadratic.
constexpr std::size_t prefixSearchLimit = 256;

std::u16string unitsOf(const std::uint8_t* data, std::size_t size)
{
    std::u16string units;
    units.reserve(size / 2);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    }
    return units;
}

SplitRequest fieldsOf(std::u16string_view units)
{
    std::u16string* fields[3];
    SplitRequest request;
    fields[0] = &request.sourcePath;
    fields[1] = &request.outputFolder;
    fields[2] = &request.countText;
    std::size_t begin = 0;
    for (std::u16string* field : fields) {
        const std::size_t separator = units.find(u'\uFFFF', begin);
        if (separator == std::u16string_view::npos) {
            return request;
        }
        *field = units.substr(begin, separator - begin);
        begin = separator + 1;
    }
    request.baseName = units.substr(begin);
    return request;
}

// The text with the full-width digits, signs and point as their ASCII twins, the ideographic
// space as a space and every other non-ASCII unit as DEL, which no number or blank contains.
std::string asciiForm(std::u16string_view text)
{
    std::string ascii;
    for (const char16_t unit : text) {
        if (unit < 0x80) {
            ascii += static_cast<char>(unit);
        } else if (unit >= u'０' && unit <= u'９') {
            ascii += static_cast<char>('0' + (unit - u'０'));
        } else if (unit == u'＋') {
            ascii += '+';
        } else if (unit == u'－') {
            ascii += '-';
        } else if (unit == u'．') {
            ascii += '.';
        } else if (unit == u'\u3000') {
            ascii += ' ';
        } else {
            ascii += '\x7F';
        }
    }
    return ascii;
}

constexpr std::string_view blanks = " \t";

// Blanks, an optional sign, digits with at most one point and at least one digit, blanks.
bool referenceNumeric(std::string_view ascii)
{
    const std::size_t first = ascii.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return false;
    }
    std::string_view body = ascii.substr(first, ascii.find_last_not_of(blanks) + 1 - first);
    if (body.front() == '+' || body.front() == '-') {
        body.remove_prefix(1);
    }
    return !body.empty() && body.find_first_not_of("0123456789.") == std::string_view::npos &&
           body.find('.') == body.rfind('.') &&
           body.find_first_of("0123456789") != std::string_view::npos;
}

double strtodOf(const std::string& number)
{
    return std::strtod(number.c_str(), nullptr);
}

// The value of the longest beginning of the text that is numeric on its own, 0 when none is.
double referenceLeadingValue(const std::string& ascii)
{
    for (std::size_t length = ascii.size(); length > 0; --length) {
        const std::string prefix = ascii.substr(0, length);
        if (referenceNumeric(prefix)) {
            return strtodOf(prefix);
        }
    }
    return 0.0;
}

bool sameDouble(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

void checkNumberReading(std::u16string_view text)
{
    const bool numeric = isNumericText(text);
    const double value = leadingNumberValue(text);
    const std::string ascii = asciiForm(text);

    TARVIMO_FUZZ_CHECK(numeric == referenceNumeric(ascii));
    TARVIMO_FUZZ_CHECK(!std::isnan(value));
    if (numeric) {
        TARVIMO_FUZZ_CHECK(sameDouble(value, strtodOf(ascii)));
    }
    if (text.size() <= prefixSearchLimit) {
        TARVIMO_FUZZ_CHECK(sameDouble(value, referenceLeadingValue(ascii)));
    }

    // Blanks around a text change neither test; reading stops at the first letter.
    const std::u16string padded = u" \u3000" + std::u16string(text) + u"\t\u3000";
    TARVIMO_FUZZ_CHECK(isNumericText(padded) == numeric);
    TARVIMO_FUZZ_CHECK(sameDouble(leadingNumberValue(padded), value));
    const std::u16string followed = std::u16string(text) + u"x1";
    TARVIMO_FUZZ_CHECK(!isNumericText(followed));
    if (numeric) {
        TARVIMO_FUZZ_CHECK(sameDouble(leadingNumberValue(followed), value));
    }
}

bool sameAnswer(const RequestCheck& a, const RequestCheck& b)
{
    return a.accepted == b.accepted && a.charsPerPart == b.charsPerPart &&
           a.refusalMessage == b.refusalMessage;
}

void checkRequestAnswer(const SplitRequest& request)
{
    const RequestCheck answer = checkRequest(request);
    TARVIMO_FUZZ_CHECK(sameAnswer(answer, checkRequest(request)));
    // Of the folder only its emptiness counts: any other text gives the same answer.
    if (!request.outputFolder.empty()) {
        SplitRequest otherFolder = request;
        otherFolder.outputFolder = u"/tmp";
        TARVIMO_FUZZ_CHECK(sameAnswer(answer, checkRequest(otherFolder)));
    }

    // The checks in their order; the first that fails gives the message.
    std::u16string_view refusal;
    double rounded = 0.0;
    if (request.sourcePath.empty()) {
        refusal = tarvimo::kNoSourceMessage;
    } else if (request.countText.empty()) {
        refusal = tarvimo::kNoCountMessage;
    } else if (request.baseName.empty()) {
        refusal = tarvimo::kNoBaseNameMessage;
    } else if (!referenceNumeric(asciiForm(request.countText))) {
        refusal = tarvimo::kCountNotNumericMessage;
    } else {
        rounded = std::nearbyint(leadingNumberValue(request.countText));
        if (!std::isfinite(rounded) || rounded < -2147483648.0 || rounded > 2147483647.0) {
            refusal = tarvimo::kCountOutOfRangeMessage;
        } else if (rounded == 0.0) {
            refusal = tarvimo::kCountZeroMessage;
        } else if (request.outputFolder.empty()) {
            refusal = tarvimo::kNoOutputFolderMessage;
        }
    }

    if (!refusal.empty()) {
        TARVIMO_FUZZ_CHECK(!answer.accepted);
        TARVIMO_FUZZ_CHECK(answer.charsPerPart == 0);
        TARVIMO_FUZZ_CHECK(answer.refusalMessage == refusal);
        return;
    }
    TARVIMO_FUZZ_CHECK(answer.accepted);
    TARVIMO_FUZZ_CHECK(answer.refusalMessage.empty());
    TARVIMO_FUZZ_CHECK(answer.charsPerPart == static_cast<std::int32_t>(rounded));
    // Nearest, halves to the even neighbour, told apart without nearbyint.
    const double value = leadingNumberValue(request.countText);
    const double distance = std::fabs(static_cast<double>(answer.charsPerPart) - value);
    TARVIMO_FUZZ_CHECK(distance <= 0.5);
    TARVIMO_FUZZ_CHECK(distance != 0.5 || answer.charsPerPart % 2 == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // nearbyint rounds halves to even only in the default mode.
    TARVIMO_FUZZ_CHECK(std::fegetround() == FE_TONEAREST);
    const SplitRequest request = fieldsOf(unitsOf(data, size));
    checkNumberReading(request.countText);
    checkNumberReading(request.baseName);
    checkRequestAnswer(request);
    return 0;
}
