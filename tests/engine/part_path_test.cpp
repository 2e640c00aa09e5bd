/*
 * Checks that a part's path is the folder, a slash, the base name, the part number in decimal and
 * ".txt", with nothing trimmed, collapsed or converted. It also checks that partName on the prefix
 * from partsPlace gives that same path in UTF-8. Each PathCase row runs as its own case, named by
 * its label.
 */
#include "engine.h"
#include "part_path.h"
#include "text_conv.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarvimo {
namespace {

struct PathCase {
    const char* label;
    std::u16string folder;
    std::u16string baseName;
    std::int32_t partNumber;
    std::u16string expected;
};

// gtest prints a parameter with PrintTo when a case fails, so the label stands for the row instead
// of its UTF-16 strings.
void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.label;
}

std::vector<PathCase> pathCases()
{
    // For example, folder " /out ", base " " and part 5 give " /out " + "/" + " " + "5" + ".txt",
    // the BlanksKeptAsTyped row.
    return {
        {"BackslashFolder", u"C:\\out", u"part", 1, u"C:\\out/part1.txt"},
        {"EmptyFolderStartsAtSlash", u"", u"part", 1, u"/part1.txt"},
        {"FolderEndingInSlashKeepsBoth", u"/tmp/out/", u"part", 2, u"/tmp/out//part2.txt"},
        {"FolderEndingInBackslash", u"D:\\", u"part", 3, u"D:\\/part3.txt"},
        {"SlashInsideBaseName", u"/out", u"vol/part", 4, u"/out/vol/part4.txt"},
        {"BlanksKeptAsTyped", u" /out ", u" ", 5, u" /out / 5.txt"},
        {"DigitsAtEndOfBaseName", u"/out", u"vol2_", 1, u"/out/vol2_1.txt"},
        {"NoLeadingZeroNine", u"/out", u"p", 9, u"/out/p9.txt"},
        {"TwoDigits", u"/out", u"p", 10, u"/out/p10.txt"},
        {"InnerZeros", u"/out", u"p", 1005, u"/out/p1005.txt"},
        {"LastPartNumber", u"/out", u"part", 32767, u"/out/part32767.txt"},
        {"ChineseNames", u"/home/读者/小说", u"第一卷", 12, u"/home/读者/小说/第一卷12.txt"},
        {"CharacterOutsideBasicPlane", u"/out", u"\U00020000", 7, u"/out/\U000200007.txt"},
    };
}

class PartPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(PartPath, JoinsFolderSlashNameNumberAndExtension)
{
    const PathCase& c = GetParam();
    EXPECT_EQ(partPath(c.folder, c.baseName, c.partNumber), c.expected);
    // The name the file system is asked for is the path the user is told of.
    const std::optional<PartsPlace> place = partsPlace(c.folder, c.baseName);
    // Every row expects a place, and ASSERT ends the case before place is dereferenced.
    ASSERT_TRUE(place);
    EXPECT_EQ(partName(place->prefix, c.partNumber), toUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Paths, PartPath, ::testing::ValuesIn(pathCases()),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace tarvimo
