#include "engine.h"
#include "part_name_limit.h"
#include "test_files.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace tarvimo {
namespace {

using testing::folderNames;
using testing::TempFolder;
using testing::u16;
using testing::writeFile;

using Bytes = std::string;

// The longest name, in bytes, that the folder's file system takes.
std::size_t nameMax(const TempFolder& temp)
{
    const long limit = ::pathconf(temp.path().c_str(), _PC_NAME_MAX);
    if (limit <= 0) {
        throw std::runtime_error("pathconf gave no name limit");
    }
    return std::size_t(limit);
}

Bytes repeated(std::string_view piece, std::size_t times)
{
    Bytes text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

std::u16string nameTooLong(const std::string& path)
{
    return u"分割文件“" + u16(path) +
           u"”的文件名或路径太长，输出文件夹所在的磁盘无法保存它，未写入任何文件。";
}

// The name of part k is the base name, k's digits and ".txt": a base name that leaves room for
// one digit fails from part 10 on, one that leaves none from part 1.
TEST(PartNameTooLong, NamesTheFirstPartWhoseNameTheFolderCannotHold)
{
    TempFolder temp;
    std::filesystem::create_directory(temp / "sub");
    const std::size_t most = nameMax(temp);
    const std::size_t hanzi = (most - 5) / 3; // the most three-byte characters before "9.txt"
    struct Case {
        const char* what;
        std::string folder;
        Bytes base;
        std::int32_t maxParts;
        std::optional<std::int32_t> part;
    };
    const Case cases[] = {
        {"room for one digit", temp.path().string(), Bytes(most - 5, 'a'), 9, std::nullopt},
        {"room for one digit", temp.path().string(), Bytes(most - 5, 'a'), 10, 10},
        {"room for one digit", temp.path().string(), Bytes(most - 5, 'a'), 32767, 10},
        {"room for two digits", temp.path().string(), Bytes(most - 6, 'a'), 99, std::nullopt},
        {"room for two digits", temp.path().string(), Bytes(most - 6, 'a'), 100, 100},
        {"room for four digits", temp.path().string(), Bytes(most - 8, 'a'), 32767, 10000},
        {"room for none", temp.path().string(), Bytes(most - 4, 'a'), 1, 1},
        {"hanzi counted in bytes", temp.path().string(), repeated("章", hanzi), 9, std::nullopt},
        {"hanzi counted in bytes", temp.path().string(), repeated("章", hanzi + 1), 9, 1},
        {"only the last name counts", temp.path().string(), "sub/" + Bytes(most - 5, 'a'), 10, 10},
        {"no part", temp.path().string(), Bytes(most, 'a'), 0, std::nullopt},
        {"missing folder", temp / "missing", Bytes(most, 'a'), 5, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(partNameTooLong(u16(c.folder), u16(c.base), c.maxParts), c.part)
            << c.what << ", up to part " << c.maxParts;
    }
}

// A path one byte short of the system's limit with part 9 is over it with part 10.
TEST(PartNameTooLong, KnowsThePathsLimitToo)
{
    TempFolder temp;
    std::string folder = temp.path().string();
    const std::size_t withPartNine = std::size_t(PATH_MAX) - 1 - std::string("/p9.txt").size();
    while (folder.size() + 2 <= withPartNine) {
        folder += "/.";
    }
    if (folder.size() < withPartNine) {
        folder += "/";
    }
    ASSERT_EQ(folder.size(), withPartNine);
    EXPECT_EQ(partNameTooLong(u16(folder), u"p", 9), std::nullopt);
    EXPECT_EQ(partNameTooLong(u16(folder), u"p", 12), 10);

    writeFile(temp / "source.txt", "ABCDEFGHIJKL");
    const SplitOutcome outcome =
        splitIntoParts({u16(temp / "source.txt"), u16(folder), u"1", u"p"}, 1);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, 0);
    EXPECT_EQ(outcome.failureDetail, nameTooLong(folder + "/p10.txt"));
    EXPECT_EQ(folderNames(temp.path()), std::vector<std::string>{"source.txt"});
}

// A UTF-8 source's bytes bound its parts loosely (three bytes a hanzi): the names are judged by
// the parts it really makes, counted first, and nothing is written when one cannot be held.
TEST(SplitJob, FailsBeforeWritingWhenAPartsNameIsTooLong)
{
    struct Case {
        std::size_t hanzi;
        int parts; // 0: refused
    };
    for (const Case c : {Case{9, 9}, Case{10, 0}, Case{30, 0}}) {
        TempFolder temp;
        const Bytes base(nameMax(temp) - 5, 'b');
        const Bytes text = repeated("书", c.hanzi);
        writeFile(temp / "source.txt", text);
        const SplitOutcome outcome = splitIntoParts(
            {u16(temp / "source.txt"), u16(temp.path().string()), u"1", u16(base)}, 1);
        if (c.parts == 0) {
            EXPECT_FALSE(outcome.completed);
            EXPECT_EQ(outcome.partsWritten, 0);
            EXPECT_EQ(outcome.failureDetail, nameTooLong(temp / (base + "10.txt")));
            EXPECT_EQ(folderNames(temp.path()), std::vector<std::string>{"source.txt"});
        } else {
            EXPECT_TRUE(outcome.completed) << toUtf8(outcome.failureDetail);
            EXPECT_EQ(outcome.partsWritten, c.parts);
            EXPECT_EQ(folderNames(temp.path()).size(), std::size_t(c.parts) + 1);
        }
    }
}

} // namespace
} // namespace tarvimo
