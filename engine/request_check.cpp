/*
 * Checks a split request in a fixed order and returns a refusal carrying the message of the first
 * check that fails. A request that passes every check is accepted, with its rounded count as the
 * characters per part. The output folder is checked only after the count, so a bad count is
 * reported even when no folder is given.
 */
#include "engine.h"
#include "number_reading.h"
#include "refusal_messages.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvimo {
namespace {

RequestCheck refuse(std::u16string_view message)
{
    RequestCheck check;
    check.refusalMessage = message;
    return check;
}

} // namespace

RequestCheck checkRequest(const SplitRequest& request)
{
    // Emptiness means zero characters: a box holding only blanks passes these three checks.
    if (request.sourcePath.empty()) {
        return refuse(kNoSourceMessage);
    }
    if (request.countText.empty()) {
        return refuse(kNoCountMessage);
    }
    if (request.baseName.empty()) {
        return refuse(kNoBaseNameMessage);
    }
    if (!isNumericText(request.countText)) {
        return refuse(kCountNotNumericMessage);
    }
    const std::optional<std::int32_t> count =
        roundHalfEvenToInt32(leadingNumberValue(request.countText));
    // A count that the rounding cannot turn into a 32-bit integer is refused as out of range.
    if (!count) {
        return refuse(kCountOutOfRangeMessage);
    }
    if (*count == 0) {
        return refuse(kCountZeroMessage);
    }
    if (request.outputFolder.empty()) {
        return refuse(kNoOutputFolderMessage);
    }
    RequestCheck check;
    check.accepted = true;
    check.charsPerPart = *count;
    return check;
}

} // namespace tarvimo
