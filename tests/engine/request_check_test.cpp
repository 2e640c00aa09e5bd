/*
 * Checks checkRequest against a table of requests, each paired with the acceptance, count and
 * refusal text it must give. checkCases builds the table from small helpers that fill the four
 * boxes of a SplitRequest and the expected RequestCheck. The parameterized CheckRequest suite runs
 * one test per case, named by its label, and compares the three fields of the answer one by one.
 * The cases cover the order of the checks, blanks and full-width forms in the count, rounding half
 * to even, and the signed 32-bit limits.
 */
#include "engine.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvimo {
namespace {

// Written out here rather than taken from the engine, so that a wrong character in the engine's
// texts shows up.
const std::u16string kChooseFile = u"请选择文件";
const std::u16string kEnterCount = u"请输入分割文件的字数";
const std::u16string kEnterName = u"请输入分割文件的名称";
const std::u16string kNotNumber = u"请在\u201C每份分割文件的字数\u201D中输入数字\uFF01";
const std::u16string kZero = u"\u201C每份分割文件的字数\u201D不能为0\uFF01";
// The range in this text is the signed 32-bit one that the Largest, Smallest and Past cases probe.
const std::u16string kOutOfRange =
    u"\u201C每份分割文件的字数\u201D必须在-2147483648到2147483647之间\uFF01";
const std::u16string kChooseFolder = u"请选择输出目录";

// label becomes the generated test's name and is all that PrintTo shows of a case.
struct CheckCase {
    const char* label;
    SplitRequest request;
    RequestCheck expected;
};

// Googletest finds this overload when it prints a parameter, so a failing case is reported by its
// label rather than by the bytes of its request and expected check.
void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.label;
}

// The arguments follow the field order source, folder, count, name; cases that leave one box empty
// rely on that order.
SplitRequest request(std::u16string source, std::u16string folder, std::u16string count,
                     std::u16string name)
{
    return SplitRequest{std::move(source), std::move(folder), std::move(count), std::move(name)};
}

// A request with every box but the count filled in.
SplitRequest withCount(std::u16string count)
{
    return request(u"/home/reader/novel.txt", u"/home/reader/parts", std::move(count), u"part");
}

// An accepted check is expected to carry an empty refusal message as well as the count.
RequestCheck accepted(std::int32_t charsPerPart)
{
    return RequestCheck{true, charsPerPart, u""};
}

// A refusal is expected to report a count of 0, even when the count text itself was valid:
// EmptyFolder has count "12" and must still give 0.
RequestCheck refused(const std::u16string& message)
{
    return RequestCheck{false, 0, message};
}

// Builds the very long counts, such as 3000 zeros before "12", which must read as 12 rather than
// overflow or be refused as no number.
std::u16string repeated(std::u16string_view piece, int times)
{
    std::u16string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

std::vector<CheckCase> checkCases()
{
    // Rounding is half to even: 2.5 gives 2 and 3.5 gives 4, so -2147483648.5 rounds to the even
    // -2147483648 and is accepted, while 2147483647.5 rounds to 2147483648 and is out of range.
    return {
        // The first failing check decides, in the order source, count, name, number.
        {"AllEmpty", request(u"", u"", u"", u""), refused(kChooseFile)},
        {"NoSourceDespiteBadCount", request(u"", u"/out", u"abc", u""), refused(kChooseFile)},
        {"CountAndNameEmpty", request(u"a.txt", u"", u"", u""), refused(kEnterCount)},
        {"CountEmptyNameGiven", request(u"a.txt", u"/out", u"", u"part"), refused(kEnterCount)},
        {"NameCheckedBeforeNumber", request(u"a.txt", u"/out", u"abc", u""), refused(kEnterName)},
        {"LettersAfterNumber", withCount(u"12abc"), refused(kNotNumber)},
        {"CountOfOneBlank", withCount(u" "), refused(kNotNumber)},
        {"CountOfIdeographicBlank", withCount(u"\u3000"), refused(kNotNumber)},
        {"CountWithExponent", withCount(u"1e3"), refused(kNotNumber)},
        // An empty folder is asked for, but only once every other check has passed, so that
        // each of their refusals stays as it was.
        {"EmptyFolder", request(u"a.txt", u"", u"12", u"part"), refused(kChooseFolder)},
        {"EmptyFolderNegativeCount", request(u"a.txt", u"", u"-3", u"part"),
         refused(kChooseFolder)},
        {"EmptyFolderAndZeroCount", request(u"a.txt", u"", u"0", u"part"), refused(kZero)},
        {"EmptyFolderAndCountOutOfRange", request(u"a.txt", u"", u"2147483648", u"part"),
         refused(kOutOfRange)},
        {"EmptyFolderAndNoNumber", request(u"a.txt", u"", u"abc", u"part"), refused(kNotNumber)},
        // Blanks are not empty, and the folder is never looked at.
        {"FolderOfOneBlank", request(u"a.txt", u" ", u"12", u"part"), accepted(12)},
        {"MissingFolderAndSource", request(u"/no/such/file", u"/no/such/dir", u"12", u"p"),
         accepted(12)},
        {"NameOfOneBlank", request(u"a.txt", u"/out", u"12", u" "), accepted(12)},
        {"SourceOfOneBlank", request(u" ", u"/out", u"12", u"part"), accepted(12)},
        // The count: read, then rounded half to even.
        {"Twelve", withCount(u"12"), accepted(12)},
        {"TwelveBetweenBlanks", withCount(u" 12 "), accepted(12)},
        {"TwoAndHalf", withCount(u"2.5"), accepted(2)},
        {"ThreeAndHalf", withCount(u"3.5"), accepted(4)},
        {"NegativeTwoAndHalf", withCount(u"-2.5"), accepted(-2)},
        {"NegativeThree", withCount(u"-3"), accepted(-3)},
        {"FullWidthTwelve", withCount(u"１２"), accepted(12)},
        {"FullWidthPlusThreeAndHalf", withCount(u"＋３．５"), accepted(4)},
        {"FullWidthMinusThree", withCount(u"－３"), accepted(-3)},
        {"FullWidthBetweenIdeographicBlanks", withCount(u"\u3000１２\u3000"), accepted(12)},
        {"ThousandsOfLeadingZeros", withCount(repeated(u"0", 3000) + u"12"), accepted(12)},
        // Counts that make no job.
        {"Zero", withCount(u"0"), refused(kZero)},
        {"NegativeZero", withCount(u"-0"), refused(kZero)},
        {"HalfRoundsToZero", withCount(u"0.5"), refused(kZero)},
        {"NegativeHalfRoundsToZero", withCount(u"-0.5"), refused(kZero)},
        {"TinyFraction", withCount(u"0." + repeated(u"0", 1000) + u"1"), refused(kZero)},
        // The signed 32-bit limits.
        {"Largest", withCount(u"2147483647"), accepted(2147483647)},
        {"LargestPlusFraction", withCount(u"2147483647.4"), accepted(2147483647)},
        {"HalfPastLargest", withCount(u"2147483647.5"), refused(kOutOfRange)},
        {"PastLargest", withCount(u"2147483648"), refused(kOutOfRange)},
        {"Smallest", withCount(u"-2147483648"), accepted(-2147483647 - 1)},
        {"HalfPastSmallestGoesToEven", withCount(u"-2147483648.5"), accepted(-2147483647 - 1)},
        {"PastSmallestHalf", withCount(u"-2147483648.6"), refused(kOutOfRange)},
        {"PastSmallest", withCount(u"-2147483649"), refused(kOutOfRange)},
        {"VeryLongDigitString", withCount(repeated(u"9", 5000)), refused(kOutOfRange)},
        {"VeryLongNegative", withCount(u"-1" + repeated(u"0", 1000)), refused(kOutOfRange)},
    };
}

class CheckRequest : public ::testing::TestWithParam<CheckCase> {};

// Each field is compared on its own line, so a failure shows which part of the answer differs.
TEST_P(CheckRequest, AcceptsOrRefusesWithFirstFailingCheck)
{
    const CheckCase& c = GetParam();
    const RequestCheck check = checkRequest(c.request);
    EXPECT_EQ(check.accepted, c.expected.accepted);
    EXPECT_EQ(check.charsPerPart, c.expected.charsPerPart);
    EXPECT_EQ(check.refusalMessage, c.expected.refusalMessage);
}

// Labels serve as test names, so each must be unique and made only of letters, digits and
// underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(Requests, CheckRequest, ::testing::ValuesIn(checkCases()),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace tarvimo
