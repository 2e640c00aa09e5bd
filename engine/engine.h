#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvimo {

// The four texts of one press of the Start button, exactly as the boxes hold them.
struct SplitRequest {
    std::u16string sourcePath, outputFolder, countText, baseName;
};

// The answer of checkRequest: charsPerPart is set only when accepted, refusalMessage only when not.
struct RequestCheck {
    bool accepted = false;
    std::int32_t charsPerPart = 0;
    std::u16string refusalMessage;
};

// The result of one split job; failureDetail is empty when completed.
struct SplitOutcome {
    std::int32_t partsWritten = 0;
    bool completed = false;
    std::u16string failureDetail;
};

// Decides from the texts alone whether a request may be split, and into parts of how many
// characters. Touches no file.
RequestCheck checkRequest(const SplitRequest& request);

// Cuts the source into the numbered part files, appending to any that already exist.
SplitOutcome splitIntoParts(const SplitRequest& request, std::int32_t charsPerPart);

// outputFolder + "/" + baseName + partNumber + ".txt", nothing added, removed or checked.
std::u16string partPath(std::u16string_view outputFolder, std::u16string_view baseName,
                        std::int16_t partNumber);

// True when the whole text, blanks around it aside, is one decimal number.
bool isNumericText(std::u16string_view text);

// The value of the decimal number the text begins with (after blanks), 0 when there is none.
double leadingNumberValue(std::u16string_view text);

} // namespace tarvimo
