/*
 * Checks three number helpers. isNumericText decides whether a whole count text is one plain
 * decimal number; leadingNumberValue reads the number the text begins with; roundHalfEvenToInt32
 * rounds a double to the nearest int32, ties to even, or gives nothing. One case table drives the
 * first two helpers, so each text states both answers. The texts cover blanks, full-width forms,
 * notations that are rejected, and digit strings long enough that only exact reading gives the
 * stated double.
 */
#include "engine.h"
#include "number_reading.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tarvimo {
namespace {

// This is the expected leading value for digit strings too large for a double, as opposed to an
// error.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Builds the long digit strings for the cases; for example, repeated(u"0", 3) gives 000.
std::u16string repeated(std::u16string_view piece, int times)
{
    std::u16string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// One count text, whether it reads as a number as a whole, and the value it begins with.
struct NumberCase {
    const char* label;
    std::u16string text;
    bool numeric;
    // This is what leadingNumberValue must return even when the whole text is rejected: "12abc"
    // gives 12, "1.2.3" gives 1.2, and a text with no leading number such as "+-3" gives 0.
    double leadingValue;
};

void PrintTo(const NumberCase& c, std::ostream* os)
{
    *os << c.label;
}

std::vector<NumberCase> numberCases()
{
    // Only space, tab and U+3000 count as blanks, so "12\n" is not numeric yet leads with 12,
    // while "\n12" leads with nothing. 9007199254740993 sits exactly halfway between two doubles
    // and reads as the even one. A 1 after a thousand zeros pushes the same digits past halfway,
    // to 9007199254740994, which a reader that drops digits would miss.
    return {
        // Plain numbers, blanks of the three kinds around them.
        {"Integer", u"12", true, 12},
        {"SpacesAround", u" 12 ", true, 12},
        {"TabsAround", u"\t12\t", true, 12},
        {"IdeographicSpacesAround", u"\u300012\u3000", true, 12},
        {"MixedBlanksAround", u" \t\u300012\u3000\t ", true, 12},
        {"Zero", u"0", true, 0},
        {"LeadingZeros", u"007", true, 7},
        {"Fraction", u"2.5", true, 2.5},
        {"NegativeFraction", u"-2.5", true, -2.5},
        {"PlusSign", u"+3", true, 3},
        {"MinusSign", u"-3", true, -3},
        {"PointBeforeDigits", u".5", true, 0.5},
        {"PointAfterDigits", u"5.", true, 5},
        {"SignThenPoint", u"-.5", true, -0.5},
        // Full-width forms as a Chinese input method types them.
        {"FullWidthDigits", u"１２", true, 12},
        {"FullWidthSignAndPoint", u"＋３．５", true, 3.5},
        {"FullWidthMinus", u"－２．５", true, -2.5},
        {"FullWidthPointFirst", u"．５", true, 0.5},
        {"MixedWidthDigits", u"１2", true, 12},
        {"FullWidthBetweenIdeographicSpaces", u"\u3000１２\u3000", true, 12},
        // Texts that are not one number.
        {"Empty", u"", false, 0},
        {"OneSpace", u" ", false, 0},
        {"OneIdeographicSpace", u"\u3000", false, 0},
        {"PointAlone", u".", false, 0},
        {"PlusAlone", u"+", false, 0},
        {"MinusAlone", u"-", false, 0},
        {"SignAndPointOnly", u"-.", false, 0},
        {"Letters", u"abc", false, 0},
        {"LettersAfterNumber", u"12abc", false, 12},
        {"UnitAfterNumber", u"１２个", false, 12},
        {"Exponent", u"1e5", false, 1},
        {"CapitalExponent", u"2.5E3", false, 2.5},
        {"GroupSeparator", u"1,000", false, 1},
        {"FullWidthGroupSeparator", u"１，０００", false, 1},
        {"RadixPrefix", u"0x10", false, 0},
        {"BlankInsideNumber", u"1 2", false, 1},
        {"BlankAfterSign", u"- 3", false, 0},
        {"SecondPoint", u"1.2.3", false, 1.2},
        {"TwoSigns", u"+-3", false, 0},
        {"DoubledSign", u"++3", false, 0},
        {"CurrencySign", u"¥5", false, 0},
        {"DollarSign", u"$5", false, 0},
        {"Infinity", u"inf", false, 0},
        {"NotANumber", u"nan", false, 0},
        {"MathMinusSign", u"\u22123", false, 0},
        {"OtherScriptDigit", u"\u0663", false, 0},
        {"LineFeedBefore", u"\n12", false, 0},
        {"LineFeedAfter", u"12\n", false, 12},
        {"NoBreakSpaceAfter", u"12\u00A0", false, 12},
        // Long digit strings must read exactly, however many digits there are.
        {"TooLargeForDouble", u"1" + repeated(u"0", 400), true, kInfinity},
        {"TooLargeNegative", u"-1" + repeated(u"0", 400), true, -kInfinity},
        {"FullWidthTooLarge", u"１" + repeated(u"０", 400), true, kInfinity},
        {"TooSmallForDouble", u"0." + repeated(u"0", 400) + u"1", true, 0},
        {"ThousandsOfLeadingZeros", repeated(u"0", 3000) + u"12.5", true, 12.5},
        {"HalfwayGoesToEven", u"9007199254740993", true, 9007199254740992.0},
        {"DigitFarPastHalfway", u"9007199254740993." + repeated(u"0", 1000) + u"1", true,
         9007199254740994.0},
        {"LargestDouble",
         u"17976931348623157081452742373170435679807056752584499659891747680315726078002853876"
         u"05895586327668781715404589535143824642343213268894641827684675467035375169860499105"
         u"76551282076245490090389328944075868508455133942304583236903222948165808559332123348"
         u"274797826204144723168738177180919299881250404026184124858368",
         true, std::numeric_limits<double>::max()},
    };
}

class NumberReading : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberReading, TestsWholeTextAndReadsLeadingNumber)
{
    const NumberCase& c = GetParam();
    EXPECT_EQ(isNumericText(c.text), c.numeric);
    // EXPECT_EQ compares the doubles exactly, so the long-digit cases prove correct rounding, not
    // closeness. Infinity equals itself, so the too-large cases compare cleanly.
    EXPECT_EQ(leadingNumberValue(c.text), c.leadingValue);
}

INSTANTIATE_TEST_SUITE_P(Texts, NumberReading, ::testing::ValuesIn(numberCases()),
                         [](const auto& info) { return std::string(info.param.label); });

struct RoundingCase {
    const char* label;
    double value;
    // nullopt where the rounded value would not fit in an int32, or the input is infinite or NaN.
    std::optional<std::int32_t> expected;
};

void PrintTo(const RoundingCase& c, std::ostream* os)
{
    *os << c.label;
}

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

std::vector<RoundingCase> roundingCases()
{
    // Ties go to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2. One step off a half,
    // 2.4999999999999996 gives 2 and 2.5000000000000004 gives 3. 2147483647.5 would round to
    // 2147483648, past the maximum, so it gives nothing. -2147483648.5 ties to the even
    // -2147483648, which fits, while -2147483648.6 rounds to -2147483649 and fails.
    return {
        {"Integer", 12.0, 12},
        {"NegativeInteger", -3.0, -3},
        {"Zero", 0.0, 0},
        {"NegativeZero", -0.0, 0},
        {"HalfToEvenDown", 2.5, 2},
        {"HalfToEvenUp", 3.5, 4},
        {"HalfAboveZero", 0.5, 0},
        {"HalfBelowZero", -0.5, 0},
        {"OneAndHalf", 1.5, 2},
        {"NegativeHalfToEvenUp", -2.5, -2},
        {"NegativeHalfToEvenDown", -3.5, -4},
        {"JustBelowHalf", 0.49999999999999994, 0},
        {"JustBelowTwoAndHalf", 2.4999999999999996, 2},
        {"JustAboveTwoAndHalf", 2.5000000000000004, 3},
        {"Tiny", 1e-300, 0},
        {"Largest", 2147483647.0, kMax},
        {"LargestPlusFraction", 2147483647.4, kMax},
        {"HalfBelowLargest", 2147483646.5, 2147483646},
        {"HalfAboveLargest", 2147483647.5, std::nullopt},
        {"PastLargest", 2147483648.0, std::nullopt},
        {"Smallest", -2147483648.0, kMin},
        {"SmallestMinusFraction", -2147483648.4, kMin},
        {"HalfBelowSmallestGoesToEven", -2147483648.5, kMin},
        {"PastSmallestHalf", -2147483648.6, std::nullopt},
        {"PastSmallest", -2147483649.0, std::nullopt},
        {"Huge", 1e300, std::nullopt},
        {"HugeNegative", -1e300, std::nullopt},
        {"PositiveInfinity", kInfinity, std::nullopt},
        {"NegativeInfinity", -kInfinity, std::nullopt},
        {"NotANumber", std::nan(""), std::nullopt},
    };
}

class HalfEvenRounding : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(HalfEvenRounding, GivesNearestInt32OrNothing)
{
    // Optionals compare equal when both are empty, or when both hold equal values, so one check
    // covers results and refusals alike.
    EXPECT_EQ(roundHalfEvenToInt32(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, HalfEvenRounding, ::testing::ValuesIn(roundingCases()),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace tarvimo
