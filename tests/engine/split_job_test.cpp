#include "engine.h"
#include "engine_limits.h"
#include "reference_cutter.h"
#include "test_files.h"
#include "text_conv.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarvimo {
namespace {

using testing::folderNames;
using testing::gbHanzi;
using testing::readFile;
using testing::TempFolder;
using testing::u16;
using testing::writeFile;
using Bytes = std::string;

SplitOutcome split(const std::string& source, const std::string& folder, const std::string& base,
                   std::int32_t n)
{
    return splitIntoParts({u16(source), u16(folder), u"1", u16(base)}, n);
}

// The names part1.txt… partN.txt, sorted as folderNames sorts them.
std::vector<std::string> partNames(const std::string& base, int count)
{
    std::vector<std::string> names;
    for (int k = 1; k <= count; ++k) {
        names.push_back(base + std::to_string(k) + ".txt");
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Each part's content, in part order.
std::vector<Bytes> partContents(const std::string& folder, const std::string& base, int count)
{
    std::vector<Bytes> contents;
    for (int k = 1; k <= count; ++k) {
        contents.push_back(readFile(folder + "/" + base + std::to_string(k) + ".txt"));
    }
    return contents;
}

void expectCompleted(const SplitOutcome& outcome, int parts)
{
    EXPECT_TRUE(outcome.completed) << toUtf8(outcome.failureDetail);
    EXPECT_EQ(outcome.partsWritten, parts);
    EXPECT_TRUE(outcome.failureDetail.empty()) << toUtf8(outcome.failureDetail);
}

// ---------------------------------------------------------------------------------------------

struct ContentCase {
    const char* name;
    Bytes source;
    std::int32_t n;
    std::vector<Bytes> parts;
};

class PartContents : public ::testing::TestWithParam<ContentCase> {};

TEST_P(PartContents, HoldThePiecesInOrderEachEndedWithCrLf)
{
    const ContentCase& c = GetParam();
    TempFolder temp;
    writeFile(temp / "source.txt", c.source);
    const std::string out = temp / "out";
    std::filesystem::create_directory(out);

    expectCompleted(split(temp / "source.txt", out, "part", c.n), int(c.parts.size()));
    EXPECT_EQ(folderNames(out), partNames("part", int(c.parts.size())));
    EXPECT_EQ(partContents(out, "part", int(c.parts.size())), c.parts);
    EXPECT_EQ(readFile(temp / "source.txt"), c.source);
}

// Six hanzi 中文字符测试 in GB18030 and in UTF-8.
const Bytes sixHanziGb = "\xD6\xD0\xCE\xC4\xD7\xD6\xB7\xFB\xB2\xE2\xCA\xD4";
const Bytes sixHanziUtf8 =
    "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6\xE6\xB5\x8B\xE8\xAF\x95";

INSTANTIATE_TEST_SUITE_P(
    Cases, PartContents,
    ::testing::Values(
        ContentCase{
            "TenLettersByThree", "ABCDEFGHIJ", 3, {"ABC\r\n", "DEF\r\n", "GHI\r\n", "J\r\n"}},
        ContentCase{"NineLettersByThree", "ABCDEFGHI", 3, {"ABC\r\n", "DEF\r\n", "GHI\r\n"}},
        ContentCase{"TwoLettersByThree", "AB", 3, {"AB\r\n"}},
        ContentCase{"ExactlyN", "ABCD", 4, {"ABCD\r\n"}},
        ContentCase{"CountBeyondTheText", "AB", 2147483647, {"AB\r\n"}},
        ContentCase{"SixHanziGb18030ByFour",
                    sixHanziGb,
                    4,
                    {sixHanziGb.substr(0, 8) + "\r\n", sixHanziGb.substr(8) + "\r\n"}},
        ContentCase{"SixHanziUtf8ByFour",
                    sixHanziUtf8,
                    4,
                    {sixHanziUtf8.substr(0, 12) + "\r\n", sixHanziUtf8.substr(12) + "\r\n"}},
        // The byte-order mark is one character and stays at the start of part 1.
        ContentCase{"Utf8ByteOrderMark",
                    "\xEF\xBB\xBF"
                    "AB",
                    2,
                    {"\xEF\xBB\xBF"
                     "A\r\n",
                     "B\r\n"}},
        ContentCase{"CrLfSplitBetweenParts", "AB\r\nCD", 3, {"AB\r\r\n", "\nCD\r\n"}},
        // A character beyond the BMP is two units: with n = 1 the part after it is empty.
        ContentCase{"SurrogatePairUtf8",
                    "A\xF0\x9F\x98\x80"
                    "B",
                    1,
                    {"A\r\n", "\xF0\x9F\x98\x80\r\n", "\r\n", "B\r\n"}},
        ContentCase{"SurrogatePairGb18030",
                    "A\x95\x32\x82\x36"
                    "B\xFF",
                    1,
                    {"A\r\n", "\x95\x32\x82\x36\r\n", "\r\n", "B\r\n", "\xFF\r\n"}},
        ContentCase{"SurrogatePairLast", "A\xF0\x9F\x98\x80", 2, {"A\xF0\x9F\x98\x80\r\n", "\r\n"}},
        ContentCase{"FourByteGb18030InBmpIsOneUnit",
                    "\x81\x30\x81\x30"
                    "AB\xFF",
                    2,
                    {"\x81\x30\x81\x30"
                     "A\r\n",
                     "B\xFF\r\n"}},
        // One ill-formed byte at the end makes the whole source GB18030: "一" in UTF-8 is then
        // a double-byte character and a lone 0x80.
        ContentCase{"NotQuiteUtf8IsCutAsGb18030",
                    "\xE4\xB8\x80\xE4\xB8\x80\xFF",
                    1,
                    {"\xE4\xB8\r\n", "\x80\r\n", "\xE4\xB8\r\n", "\x80\r\n", "\xFF\r\n"}},
        ContentCase{"CutOffGb18030AtTheEnd", "A\x81\x30", 1, {"A\r\n", "\x81\r\n", "\x30\r\n"}},
        // The last cut moves past the pair to the very end; ceil(3 / 2) parts are still due.
        ContentCase{
            "SurrogatePairLastGb18030", "A\x95\x32\x82\x36", 2, {"A\x95\x32\x82\x36\r\n", "\r\n"}},
        // A four-byte form that stands for no character: two units, as from 0x85 on.
        ContentCase{"ReservedFourByteGb18030",
                    "\x85\x30\x81\x30"
                    "A",
                    2,
                    {"\x85\x30\x81\x30\r\n", "A\r\n"}},
        // UTF-16: 天地玄黄宇宙 after a byte-order mark, which is the first character of part 1;
        // the later parts get the mark of their own, and every part a CR LF of two-byte units.
        ContentCase{"Utf16LittleEndian",
                    Bytes("\xFF\xFE\x29\x59\x30\x57\x84\x73\xC4\x9E\x87\x5B\x99\x5B", 14),
                    4,
                    {Bytes("\xFF\xFE\x29\x59\x30\x57\x84\x73\r\0\n\0", 12),
                     Bytes("\xFF\xFE\xC4\x9E\x87\x5B\x99\x5B\r\0\n\0", 12)}},
        ContentCase{"Utf16BigEndian",
                    Bytes("\xFE\xFF\x59\x29\x57\x30\x73\x84\x9E\xC4\x5B\x87\x5B\x99", 14),
                    4,
                    {Bytes("\xFE\xFF\x59\x29\x57\x30\x73\x84\0\r\0\n", 12),
                     Bytes("\xFE\xFF\x9E\xC4\x5B\x87\x5B\x99\0\r\0\n", 12)}},
        // U+1F600 is the pair D83D DE00: the cut after unit 2 moves past it.
        ContentCase{
            "Utf16PairAtTheCut",
            Bytes("\xFF\xFE\x3D\xD8\x00\xDE\x41\x00", 8),
            2,
            {Bytes("\xFF\xFE\x3D\xD8\x00\xDE\r\0\n\0", 10), Bytes("\xFF\xFE\x41\x00\r\0\n\0", 8)}},
        ContentCase{"Utf16PairLast",
                    Bytes("\xFF\xFE\x3D\xD8\x00\xDE", 6),
                    2,
                    {Bytes("\xFF\xFE\x3D\xD8\x00\xDE\r\0\n\0", 10), Bytes("\xFF\xFE\r\0\n\0", 6)}},
        // A lone surrogate is one unit, and so is a last odd byte.
        ContentCase{
            "Utf16LoneSurrogateAndOddByte",
            Bytes("\xFF\xFE\x00\xD8\x41\x00\x7A", 7),
            2,
            {Bytes("\xFF\xFE\x00\xD8\r\0\n\0", 8), Bytes("\xFF\xFE\x41\x00\x7A\r\0\n\0", 9)}},
        ContentCase{"Utf16ByteOrderMarkAlone", "\xFF\xFE", 5, {Bytes("\xFF\xFE\r\0\n\0", 6)}},
        ContentCase{"Utf16BigEndianLoneLowSurrogateLast",
                    Bytes("\xFE\xFF\x00\x41\xDC\x00", 6),
                    1,
                    {Bytes("\xFE\xFF\0\r\0\n", 6), Bytes("\xFE\xFF\x00\x41\0\r\0\n", 8),
                     Bytes("\xFE\xFF\xDC\x00\0\r\0\n", 8)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The reference every larger test holds the engine against must itself give these hand-counted
// parts.
TEST_P(PartContents, AreWhatTheReferenceCutterGives)
{
    const ContentCase& c = GetParam();
    EXPECT_EQ(reference::partFiles(c.source, c.n), c.parts);
}

// ---------------------------------------------------------------------------------------------

TEST(SplitJob, EmptySourceCompletesWithoutParts)
{
    TempFolder temp;
    writeFile(temp / "source.txt", "");
    expectCompleted(split(temp / "source.txt", temp.path(), "part", 3), 0);
    EXPECT_EQ(folderNames(temp.path()), std::vector<std::string>{"source.txt"});
}

TEST(SplitJob, NegativeCountChecksTheSourceButWritesNothing)
{
    TempFolder temp;
    writeFile(temp / "source.txt", "ABCDEF");
    expectCompleted(split(temp / "source.txt", temp.path(), "part", -3), 0);
    EXPECT_EQ(folderNames(temp.path()), std::vector<std::string>{"source.txt"});

    const SplitOutcome missing = split(temp / "missing.txt", temp.path(), "part", -3);
    EXPECT_FALSE(missing.completed);
    EXPECT_EQ(missing.failureDetail,
              u"无法打开源文件“" + u16(temp / "missing.txt") + u"”：文件或文件夹不存在");
}

TEST(SplitJob, CountOfZeroFailsWithoutDividing)
{
    TempFolder temp;
    writeFile(temp / "source.txt", "ABCDEF");
    const SplitOutcome outcome = split(temp / "source.txt", temp.path(), "part", 0);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, 0);
    EXPECT_EQ(outcome.failureDetail, u"每份分割文件的字数为0，无法分割，未写入任何文件。");
    EXPECT_EQ(folderNames(temp.path()), std::vector<std::string>{"source.txt"});
}

// 32767 parts is the most part numbers allow; one more and nothing may be written.
TEST(SplitJob, MakesUpTo32767PartsAndNotOneMore)
{
    TempFolder temp;
    Bytes text;
    for (int i = 0; i < 32767; ++i) {
        text += char('A' + i % 26);
    }
    writeFile(temp / "source.txt", text);
    const std::string out = temp / "out";
    std::filesystem::create_directory(out);
    expectCompleted(split(temp / "source.txt", out, "part", 1), 32767);
    EXPECT_EQ(folderNames(out), partNames("part", 32767));
    const std::vector<Bytes> parts = partContents(out, "part", 32767);
    for (int k = 1; k <= 32767; ++k) {
        ASSERT_EQ(parts[std::size_t(k) - 1], Bytes(1, char('A' + (k - 1) % 26)) + "\r\n")
            << "part " << k;
    }

    struct Limit {
        std::size_t characters;
        std::int32_t n;
        const char* parts;
    };
    for (const Limit limit :
         {Limit{32768, 1, "32768"}, Limit{65535, 2, "32768"}, Limit{200000, 3, "66667"}}) {
        TempFolder over;
        writeFile(over / "source.txt", Bytes(limit.characters, 'x'));
        const SplitOutcome outcome = split(over / "source.txt", over.path(), "part", limit.n);
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.partsWritten, 0);
        EXPECT_EQ(outcome.failureDetail, u"源文件将分成" + u16(limit.parts) +
                                             u"份，超过了32767份的上限，未写入任何文件。");
        EXPECT_EQ(folderNames(over.path()), std::vector<std::string>{"source.txt"});
    }
}

// A GB18030 source is written while it is read only when its length in bytes shows that it
// makes no more parts than the limit; a longer one is counted whole first, to the same parts or
// to the same refusal.
TEST(SplitJob, Gb18030SourcesThatMightPassTheLimitAreCountedFirst)
{
    TempFolder temp;
    // 20,000 characters in 40,000 bytes, one a part.
    const Bytes text = gbHanzi(20'000, 4);
    writeFile(temp / "source.txt", text);
    const std::string out = temp / "out";
    std::filesystem::create_directory(out);
    expectCompleted(split(temp / "source.txt", out, "part", 1), 20'000);
    const std::vector<Bytes> parts = partContents(out, "part", 20'000);
    for (std::size_t k = 1; k <= parts.size(); ++k) {
        ASSERT_EQ(parts[k - 1], text.substr((k - 1) * 2, 2) + "\r\n") << "part " << k;
    }

    TempFolder over;
    writeFile(over / "source.txt", gbHanzi(32'768, 5));
    const SplitOutcome outcome = split(over / "source.txt", over.path(), "part", 1);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, 0);
    EXPECT_EQ(outcome.failureDetail, u"源文件将分成32768份，超过了32767份的上限，未写入任何文件。");
    EXPECT_EQ(folderNames(over.path()), std::vector<std::string>{"source.txt"});
}

TEST(SplitJob, AppendsToPartsThatAlreadyExist)
{
    TempFolder temp;
    writeFile(temp / "source.txt", "ABCDEFGHIJ");
    writeFile(temp / "part2.txt", "old");
    expectCompleted(split(temp / "source.txt", temp.path(), "part", 3), 4);
    expectCompleted(split(temp / "source.txt", temp.path(), "part", 3), 4);
    EXPECT_EQ(partContents(temp.path(), "part", 4),
              (std::vector<Bytes>{"ABC\r\nABC\r\n", "oldDEF\r\nDEF\r\n", "GHI\r\nGHI\r\n",
                                  "J\r\nJ\r\n"}));
}

TEST(SplitJob, AppendsToPartsThatAlreadyExistWhileReadingTheSourceOnce)
{
    TempFolder temp;
    writeFile(temp / "source.txt", sixHanziGb);
    writeFile(temp / "part2.txt", "old");
    expectCompleted(split(temp / "source.txt", temp.path(), "part", 4), 2);
    expectCompleted(split(temp / "source.txt", temp.path(), "part", 4), 2);
    const Bytes first = sixHanziGb.substr(0, 8) + "\r\n";
    const Bytes second = sixHanziGb.substr(8) + "\r\n";
    EXPECT_EQ(partContents(temp.path(), "part", 2),
              (std::vector<Bytes>{first + first, "old" + second + second}));
}

// The folder is used as typed: one whose name ends in a backslash gets "/" after it.
TEST(SplitJob, OutputFolderEndingInABackslash)
{
    TempFolder temp;
    writeFile(temp / "source.txt", "ABCD");
    const std::string out = temp / "out\\";
    std::filesystem::create_directory(out);
    expectCompleted(split(temp / "source.txt", out, "part", 2), 2);
    EXPECT_EQ(partContents(out, "part", 2), (std::vector<Bytes>{"AB\r\n", "CD\r\n"}));
}

TEST(SplitJob, ChineseFolderAndBaseNamesReachTheFileSystemAsUtf8)
{
    TempFolder temp;
    writeFile(temp / "小说.txt", "ABC");
    const std::string out = temp / "输出";
    std::filesystem::create_directory(out);
    expectCompleted(split(temp / "小说.txt", out, "第", 2), 2);
    EXPECT_EQ(folderNames(out), (std::vector<std::string>{"第1.txt", "第2.txt"}));
}

// ---------------------------------------------------------------------------------------------
// Failures: which detail, how many parts finished, and what is left on disk.

struct FailureCase {
    const char* name;
    // Prepares the folder and gives the source path, output folder and base name to use.
    std::function<std::tuple<std::string, std::string, std::string>(const TempFolder&)> prepare;
    // The detail expected, from the same folder.
    std::function<std::u16string(const TempFolder&)> detail;
    int partsWritten;
    // What the folder holds afterwards, besides what prepare made.
    std::map<std::string, Bytes> written;
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, EndTheJobWithAChineseDetailAndKeepFinishedParts)
{
    const FailureCase& c = GetParam();
    TempFolder temp;
    const auto [source, folder, base] = c.prepare(temp);
    const std::vector<std::string> before = folderNames(temp.path());
    const SplitOutcome outcome = splitIntoParts({u16(source), u16(folder), u"1", u16(base)}, 3);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, c.partsWritten);
    EXPECT_EQ(outcome.failureDetail, c.detail(temp)) << toUtf8(outcome.failureDetail);
    std::vector<std::string> expectedNames = before;
    for (const auto& [name, content] : c.written) {
        expectedNames.push_back(name);
        EXPECT_EQ(readFile(temp / name), content) << name;
    }
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(folderNames(temp.path()), expectedNames);
}

using Paths = std::tuple<std::string, std::string, std::string>;

Paths sourceInTemp(const TempFolder& temp, const Bytes& content = "ABCDEFG")
{
    writeFile(temp / "source.txt", content);
    return {temp / "source.txt", temp.path().string(), "part"};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    ::testing::Values(
        // Never the root of the file system in its place, whoever calls the job.
        FailureCase{
            "NoOutputFolder",
            [](const TempFolder& temp) {
                writeFile(temp / "source.txt", "ABCDEFG");
                return Paths{temp / "source.txt", "", "part"};
            },
            [](const TempFolder&) { return std::u16string(u"没有选择输出目录，未写入任何文件。"); },
            0,
            {}},
        FailureCase{"MissingSource",
                    [](const TempFolder& temp) {
                        return Paths{temp / "missing.txt", temp.path().string(), "part"};
                    },
                    [](const TempFolder& temp) {
                        return u"无法打开源文件“" + u16(temp / "missing.txt") +
                               u"”：文件或文件夹不存在";
                    },
                    0,
                    {}},
        FailureCase{"SourceIsAFolder",
                    [](const TempFolder& temp) {
                        std::filesystem::create_directory(temp / "folder");
                        return Paths{temp / "folder", temp.path().string(), "part"};
                    },
                    [](const TempFolder& temp) {
                        return u"无法打开源文件“" + u16(temp / "folder") + u"”：是一个文件夹";
                    },
                    0,
                    {}},
        FailureCase{"SourceIsALinkToNowhere",
                    [](const TempFolder& temp) {
                        std::filesystem::create_symlink(temp / "gone.txt", temp / "link.txt");
                        return Paths{temp / "link.txt", temp.path().string(), "part"};
                    },
                    [](const TempFolder& temp) {
                        return u"无法打开源文件“" + u16(temp / "link.txt") +
                               u"”：文件或文件夹不存在";
                    },
                    0,
                    {}},
        // Opening a pipe must not wait for a writer, which would freeze the window.
        FailureCase{"SourceIsAPipe",
                    [](const TempFolder& temp) {
                        ::mkfifo((temp / "pipe").c_str(), 0600);
                        return Paths{temp / "pipe", temp.path().string(), "part"};
                    },
                    [](const TempFolder& temp) {
                        return u"无法打开源文件“" + u16(temp / "pipe") +
                               u"”：不是普通文件（是管道、设备或套接字）";
                    },
                    0,
                    {}},
        FailureCase{"SourceIsADevice",
                    [](const TempFolder& temp) {
                        return Paths{"/dev/null", temp.path().string(), "part"};
                    },
                    [](const TempFolder&) {
                        return std::u16string(
                            u"无法打开源文件“/dev/null”：不是普通文件（是管道、设备或套接字）");
                    },
                    0,
                    {}},
        FailureCase{"SourcePathWithNul",
                    [](const TempFolder& temp) {
                        sourceInTemp(temp);
                        return Paths{temp / "source.txt" + Bytes(1, '\0') + "x",
                                     temp.path().string(), "part"};
                    },
                    [](const TempFolder& temp) {
                        return u"无法打开源文件“" + u16(temp / "source.txt") + u'\0' +
                               u"x”：路径中含有空字符";
                    },
                    0,
                    {}},
        FailureCase{"MissingOutputFolder",
                    [](const TempFolder& temp) {
                        auto [source, folder, base] = sourceInTemp(temp);
                        return Paths{source, temp / "missing", base};
                    },
                    [](const TempFolder& temp) {
                        return u"无法打开分割文件“" + u16(temp / "missing") +
                               u"/part1.txt”：文件或文件夹不存在";
                    },
                    0,
                    {}},
        FailureCase{"OutputFolderIsAFile",
                    [](const TempFolder& temp) {
                        auto [source, folder, base] = sourceInTemp(temp);
                        return Paths{source, source, base};
                    },
                    [](const TempFolder& temp) {
                        return u"无法打开分割文件“" + u16(temp / "source.txt") +
                               u"/part1.txt”：路径中有一部分不是文件夹";
                    },
                    0,
                    {}},
        FailureCase{"SecondPartIsAFolder",
                    [](const TempFolder& temp) {
                        std::filesystem::create_directory(temp / "part2.txt");
                        return sourceInTemp(temp);
                    },
                    [](const TempFolder& temp) {
                        return u"无法打开分割文件“" + u16(temp / "part2.txt") + u"”：是一个文件夹";
                    },
                    1,
                    {{"part1.txt", "ABC\r\n"}}},
        FailureCase{"SecondPartIsAPipe",
                    [](const TempFolder& temp) {
                        ::mkfifo((temp / "part2.txt").c_str(), 0600);
                        return sourceInTemp(temp);
                    },
                    [](const TempFolder& temp) {
                        return u"无法打开分割文件“" + u16(temp / "part2.txt") +
                               u"”：不是普通文件（是管道、设备或套接字）";
                    },
                    1,
                    {{"part1.txt", "ABC\r\n"}}},
        FailureCase{"BaseNameTooLong",
                    [](const TempFolder& temp) {
                        auto [source, folder, base] = sourceInTemp(temp);
                        return Paths{source, folder, Bytes(300, 'b')};
                    },
                    [](const TempFolder& temp) {
                        return u"分割文件“" + u16(temp.path().string()) + u"/" +
                               u16(Bytes(300, 'b')) +
                               u"1.txt”的文件名或路径太长，输出文件夹所在的磁盘无法保存它，"
                               u"未写入任何文件。";
                    },
                    0,
                    {}},
        FailureCase{"BaseNameWithNul",
                    [](const TempFolder& temp) {
                        auto [source, folder, base] = sourceInTemp(temp);
                        return Paths{source, folder, "a" + Bytes(1, '\0')};
                    },
                    [](const TempFolder& temp) {
                        return u"无法打开分割文件“" + u16(temp.path().string()) + u"/a" + u'\0' +
                               u"1.txt”：路径中含有空字符";
                    },
                    0,
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A file whose length says more than it holds, as the kernel's attribute files do: the job
// must notice the shortfall rather than cut what it did not read.
TEST(SplitJob, SourceShorterThanItsLengthFailsBeforeWriting)
{
    const std::string source = "/sys/devices/system/cpu/online";
    struct stat info;
    if (::stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        std::int64_t(readFile(source).size()) >= info.st_size) {
        GTEST_SKIP() << source << " is not a file shorter than its length here";
    }
    TempFolder temp;
    const SplitOutcome outcome = split(source, temp.path(), "part", 1);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, 0);
    EXPECT_EQ(outcome.failureDetail, u"源文件“" + u16(source) + u"”在读取时变短了：开始时有" +
                                         u16(std::to_string(info.st_size)) + u"字节，只读到" +
                                         u16(std::to_string(readFile(source).size())) + u"字节");
    EXPECT_TRUE(folderNames(temp.path()).empty());
}

// ---------------------------------------------------------------------------------------------
// The source is never written, whatever path leads a part to it.

struct SourceGuardCase {
    const char* name;
    // Makes the output folder in which part2.txt is the source, from the source's folder.
    std::function<std::string(const TempFolder&)> outputFolder;
};

class SourceGuard : public ::testing::TestWithParam<SourceGuardCase> {};

TEST_P(SourceGuard, RefusesBeforeWritingAnyPart)
{
    TempFolder temp;
    const Bytes text = "ABCDEF";
    std::filesystem::create_directory(temp / "src");
    writeFile(temp / "src/part2.txt", text);
    const std::string folder = GetParam().outputFolder(temp);

    const SplitOutcome outcome = split(temp / "src/part2.txt", folder, "part", 2);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, 0);
    EXPECT_EQ(outcome.failureDetail, u"分割文件“" + u16(folder) + u"/part2.txt”就是源文件“" +
                                         u16(temp / "src/part2.txt") +
                                         u"”本身，为保护源文件，没有向它写入任何内容。");
    EXPECT_EQ(readFile(temp / "src/part2.txt"), text);
    EXPECT_FALSE(std::filesystem::exists(folder + "/part1.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/part3.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceGuard,
    ::testing::Values(
        SourceGuardCase{"SamePath", [](const TempFolder& temp) { return temp / "src"; }},
        SourceGuardCase{"DotSegment", [](const TempFolder& temp) { return temp / "src/."; }},
        SourceGuardCase{"DoubleSlash", [](const TempFolder& temp) { return temp / "src/"; }},
        SourceGuardCase{"ThroughParent",
                        [](const TempFolder& temp) {
                            std::filesystem::create_directory(temp / "other");
                            return temp / "other/../src";
                        }},
        SourceGuardCase{"SymbolicLink",
                        [](const TempFolder& temp) {
                            std::filesystem::create_directory(temp / "out");
                            std::filesystem::create_symlink(temp / "src/part2.txt",
                                                            temp / "out/part2.txt");
                            return temp / "out";
                        }},
        SourceGuardCase{"LinkedFolder",
                        [](const TempFolder& temp) {
                            std::filesystem::create_directory_symlink(temp / "src", temp / "out");
                            return temp / "out";
                        }},
        SourceGuardCase{"HardLink",
                        [](const TempFolder& temp) {
                            std::filesystem::create_directory(temp / "out");
                            std::filesystem::create_hard_link(temp / "src/part2.txt",
                                                              temp / "out/part2.txt");
                            return temp / "out";
                        }}),
    [](const auto& info) { return std::string(info.param.name); });

// Counted a byte a character, a GB18030 source would make a third part, which is the source
// itself; counted by its characters it may not.
TEST(SplitJob, SourceAmongThePartsCountedByBytesIsJudgedByItsCharacters)
{
    struct Case {
        std::int32_t n;
        int parts; // 0: refused
    };
    for (const Case c : {Case{8, 2}, Case{4, 0}}) {
        TempFolder temp;
        const Bytes text = gbHanzi(10, 6);
        writeFile(temp / "part3.txt", text);
        const SplitOutcome outcome = split(temp / "part3.txt", temp.path(), "part", c.n);
        if (c.parts == 0) {
            EXPECT_FALSE(outcome.completed);
            EXPECT_EQ(outcome.partsWritten, 0);
            EXPECT_EQ(outcome.failureDetail, u"分割文件“" + u16(temp / "part3.txt") +
                                                 u"”就是源文件“" + u16(temp / "part3.txt") +
                                                 u"”本身，为保护源文件，没有向它写入任何内容。");
            EXPECT_EQ(folderNames(temp.path()), std::vector<std::string>{"part3.txt"});
        } else {
            expectCompleted(outcome, c.parts);
            EXPECT_EQ(partContents(temp.path(), "part", 2),
                      (std::vector<Bytes>{text.substr(0, 16) + "\r\n", text.substr(16) + "\r\n"}));
        }
        EXPECT_EQ(readFile(temp / "part3.txt"), text) << "n " << c.n;
    }
}

// ---------------------------------------------------------------------------------------------
// Real failures of the file system, made in a child process so the limits stay there.

// Runs the job in a child that first calls limit(); the child's outcome.
SplitOutcome splitInChild(const SplitRequest& request, std::int32_t n,
                          const std::function<void()>& limit)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        limit();
        const SplitOutcome outcome = splitIntoParts(request, n);
        const Bytes report = std::to_string(outcome.partsWritten) + "\n" +
                             (outcome.completed ? "1" : "0") + "\n" + toUtf8(outcome.failureDetail);
        const ssize_t ignored = ::write(pipeEnds[1], report.data(), report.size());
        static_cast<void>(ignored);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    Bytes report;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
        report.append(buffer, std::size_t(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the child did not finish");
    }
    const std::size_t first = report.find('\n');
    const std::size_t second = report.find('\n', first + 1);
    SplitOutcome outcome;
    outcome.partsWritten = std::stoi(report.substr(0, first));
    outcome.completed = report[first + 1] == '1';
    outcome.failureDetail = u16(report.substr(second + 1));
    return outcome;
}

struct WriteFailureCase {
    const char* name;
    rlim_t fileSizeLimit;
    std::size_t sourceBytes;
    std::int32_t n;
    std::map<int, Bytes> existing; // part number → content before the job
    int failingPart;
    bool hanzi = false; // a GB18030 source of double-byte characters, written as it is read
};

class WriteFailure : public ::testing::TestWithParam<WriteFailureCase> {};

// A write that fails leaves its part exactly as it was before the job: an old part cut back to
// its old length, a new one removed. Earlier parts stay finished.
TEST_P(WriteFailure, LeavesTheFailingPartAsItWas)
{
    const WriteFailureCase& c = GetParam();
    TempFolder temp;
    Bytes text = c.hanzi ? gbHanzi(c.sourceBytes / 2, 7) : Bytes();
    std::mt19937 random(7);
    while (text.size() < c.sourceBytes) {
        text += char('a' + random() % 26);
    }
    const std::size_t pieceBytes = std::size_t(c.n) * (c.hanzi ? 2 : 1);
    writeFile(temp / "source.txt", text);
    const std::string out = temp / "out";
    std::filesystem::create_directory(out);
    for (const auto& [k, content] : c.existing) {
        writeFile(out + "/part" + std::to_string(k) + ".txt", content);
    }

    const SplitOutcome outcome =
        splitInChild({u16(temp / "source.txt"), u16(out), u"1", u"part"}, c.n, [&] {
            // The file size limit makes writes past it fail with EFBIG instead of a signal.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{c.fileSizeLimit, c.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });

    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, c.failingPart - 1);
    const std::string failing = out + "/part" + std::to_string(c.failingPart) + ".txt";
    EXPECT_EQ(outcome.failureDetail, u"无法写入分割文件“" + u16(failing) + u"”：文件太大");
    for (int k = 1; k < c.failingPart; ++k) {
        const auto old = c.existing.find(k);
        const Bytes piece = text.substr(std::size_t(k - 1) * pieceBytes, pieceBytes);
        EXPECT_EQ(readFile(out + "/part" + std::to_string(k) + ".txt"),
                  (old != c.existing.end() ? old->second : Bytes()) + piece + "\r\n")
            << "part " << k;
    }
    const auto old = c.existing.find(c.failingPart);
    if (old != c.existing.end()) {
        EXPECT_EQ(readFile(failing), old->second);
    } else {
        EXPECT_FALSE(std::filesystem::exists(failing));
    }
    std::set<std::string> names;
    for (int k = 1; k < c.failingPart; ++k) {
        names.insert("part" + std::to_string(k) + ".txt");
    }
    for (const auto& [k, content] : c.existing) {
        names.insert("part" + std::to_string(k) + ".txt");
    }
    EXPECT_EQ(folderNames(out), std::vector<std::string>(names.begin(), names.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFailure,
    ::testing::Values(
        // 10 characters and CR LF fit; 95 old bytes and 12 new ones pass the 100-byte limit.
        WriteFailureCase{
            "OldPartGrowsTooLarge", 100, 30, 10, {{1, "old1"}, {2, Bytes(95, 'o')}}, 2},
        WriteFailureCase{"NewPartTooLarge", 100, 300, 120, {}, 1},
        WriteFailureCase{"LineEndDoesNotFit", 100, 300, 99, {{1, ""}}, 1},
        // Pieces longer than a reading buffer, written a buffer at a time.
        WriteFailureCase{"OldPartGrowsTooLargeAcrossBuffers",
                         1 << 20,
                         600 << 10,
                         300 << 10,
                         {{2, Bytes(800 << 10, 'o')}},
                         2},
        WriteFailureCase{"NewPartTooLargeAcrossBuffers", 1 << 20, 3 << 20, 1200 << 10, {}, 1},
        WriteFailureCase{
            "LineEndDoesNotFitAfterAWholeBuffer", 100 << 10, 300 << 10, 100 << 10, {}, 1},
        // Written from the reading buffer: 60 characters are 120 bytes, 10 are 20.
        WriteFailureCase{"NewPartTooLargeWhileRead", 100, 300, 60, {}, 1, true},
        WriteFailureCase{"OldPartGrowsTooLargeWhileRead",
                         100,
                         60,
                         10,
                         {{1, "old1"}, {2, Bytes(95, 'o')}},
                         2,
                         true},
        WriteFailureCase{"LineEndDoesNotFitWhileRead", 101, 300, 50, {{1, ""}}, 1, true},
        // Part 2 has taken some of its bytes from an earlier read when the limit stops it.
        WriteFailureCase{"PartAcrossReadsGrowsTooLarge",
                         200 << 10,
                         600 << 10,
                         75 << 10,
                         {{2, Bytes(100 << 10, 'o')}},
                         2,
                         true}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the job in a child with an ordinary user's rights, since root may read and write anything.
SplitOutcome splitWithoutRoot(const SplitRequest& request, std::int32_t n)
{
    return splitInChild(request, n, [] {
        if (::geteuid() == 0) {
            const gid_t nobodyGroup = 65534;
            const uid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGroup) != 0 ||
                ::setuid(nobody) != 0) {
                ::_exit(3);
            }
        }
    });
}

TEST(SplitJob, NoPermissionIsReportedAndRespected)
{
    TempFolder temp;
    std::filesystem::permissions(temp.path(), std::filesystem::perms::all);
    writeFile(temp / "source.txt", "ABCDEF");
    writeFile(temp / "secret.txt", "ABCDEF");
    std::filesystem::permissions(temp / "secret.txt", std::filesystem::perms::none);
    writeFile(temp / "part2.txt", "kept");
    std::filesystem::permissions(temp / "part2.txt", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::others_read);
    const std::string locked = temp / "locked";
    std::filesystem::create_directory(locked);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all |
                                             std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);

    const SplitOutcome unreadable =
        splitWithoutRoot({u16(temp / "secret.txt"), u16(temp.path().string()), u"1", u"part"}, 3);
    EXPECT_FALSE(unreadable.completed);
    EXPECT_EQ(unreadable.failureDetail,
              u"无法打开源文件“" + u16(temp / "secret.txt") + u"”：没有访问权限");

    const SplitOutcome readOnlyPart =
        splitWithoutRoot({u16(temp / "source.txt"), u16(temp.path().string()), u"1", u"part"}, 3);
    EXPECT_FALSE(readOnlyPart.completed);
    EXPECT_EQ(readOnlyPart.partsWritten, 1);
    EXPECT_EQ(readOnlyPart.failureDetail,
              u"无法打开分割文件“" + u16(temp / "part2.txt") + u"”：没有访问权限");
    EXPECT_EQ(readFile(temp / "part1.txt"), "ABC\r\n");
    EXPECT_EQ(readFile(temp / "part2.txt"), "kept");

    const SplitOutcome lockedFolder =
        splitWithoutRoot({u16(temp / "source.txt"), u16(locked), u"1", u"part"}, 3);
    EXPECT_FALSE(lockedFolder.completed);
    EXPECT_EQ(lockedFolder.partsWritten, 0);
    EXPECT_EQ(lockedFolder.failureDetail,
              u"无法打开分割文件“" + u16(locked) + u"/part1.txt”：没有访问权限");
    EXPECT_TRUE(folderNames(locked).empty());
}

// A UTF-16 part's byte-order mark and line end are written like its piece: when either fails,
// the part is put back as it was and the parts before it stay.
TEST(SplitJob, Utf16PartThatCannotBeWrittenIsPutBack)
{
    // FF FE and ten units "a", n = 4: part 1 is FF FE + 3 units + CR LF, 12 bytes; part 2
    // begins with its own mark and takes 14.
    const Bytes source =
        Bytes("\xFF\xFE", 2) + reference::encode(u"aaaaaaaaaa", reference::Encoding::utf16le);
    const Bytes part1 =
        Bytes("\xFF\xFE", 2) + reference::encode(u"aaa\r\n", reference::Encoding::utf16le);
    struct Case {
        const char* what;
        std::optional<Bytes> existing; // part2.txt before the job
    };
    for (const Case& c : {Case{"mark fails on an old part", Bytes(13, 'x')},
                          Case{"line end fails on a new part", std::nullopt}}) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        writeFile(temp / "source.txt", source);
        if (c.existing) {
            writeFile(temp / "part2.txt", *c.existing);
        }
        const SplitOutcome outcome = splitInChild(
            {u16(temp / "source.txt"), u16(temp.path().string()), u"1", u"part"}, 4, [] {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{13, 13};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            });
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.partsWritten, 1);
        EXPECT_EQ(outcome.failureDetail,
                  u"无法写入分割文件“" + u16(temp / "part2.txt") + u"”：文件太大");
        EXPECT_EQ(readFile(temp / "part1.txt"), part1);
        if (c.existing) {
            EXPECT_EQ(readFile(temp / "part2.txt"), *c.existing);
        } else {
            EXPECT_FALSE(std::filesystem::exists(temp / "part2.txt"));
        }
        EXPECT_FALSE(std::filesystem::exists(temp / "part3.txt"));
    }
}

// A part path that is a symbolic link to nowhere: the job creates the file at its end, and a
// part that cannot be finished goes back to a link to nowhere, with no empty file left there.
TEST(SplitJob, PartThroughALinkToNowhereIsPutBackToALinkToNowhere)
{
    TempFolder temp;
    writeFile(temp / "source.txt", Bytes(300, 'a'));
    std::filesystem::create_directory(temp / "elsewhere");
    std::filesystem::create_symlink("elsewhere/part1-target.txt", temp / "part1.txt");

    const SplitOutcome outcome =
        splitInChild({u16(temp / "source.txt"), u16(temp.path().string()), u"1", u"part"}, 120, [] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{100, 100};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });

    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, 0);
    EXPECT_EQ(outcome.failureDetail,
              u"无法写入分割文件“" + u16(temp / "part1.txt") + u"”：文件太大");
    EXPECT_TRUE(folderNames(temp / "elsewhere").empty());
    EXPECT_TRUE(std::filesystem::is_symlink(temp / "part1.txt"));
    EXPECT_EQ(std::filesystem::read_symlink(temp / "part1.txt"), "elsewhere/part1-target.txt");
}

// ---------------------------------------------------------------------------------------------
// Lossless: the parts, each without its last CR LF, joined in order give back the source.

Bytes joinedParts(const std::string& folder, const std::string& base, int count)
{
    Bytes joined;
    for (const Bytes& part : partContents(folder, base, count)) {
        EXPECT_GE(part.size(), 2u);
        EXPECT_EQ(part.substr(part.size() - 2), "\r\n");
        joined += part.substr(0, part.size() - 2);
    }
    return joined;
}

TEST(SplitJob, RandomBytesComeBackByteForByte)
{
    std::mt19937 random(99);
    struct Shape {
        std::size_t bytes;
        std::int32_t n;
    };
    // Small pieces, and pieces past a buffer's length.
    for (const Shape shape : {Shape{1, 1}, Shape{777, 1}, Shape{5000, 7}, Shape{70000, 333},
                              Shape{3'000'000, 400'000}, Shape{2'500'000, 1'000'000}}) {
        for (const int highShare : {50, 100}) {
            Bytes text(shape.bytes, '\0');
            for (char& b : text) {
                b = char(int(random() % 100) < highShare ? 0x80 + random() % 128 : random() % 128);
            }
            TempFolder temp;
            writeFile(temp / "source.txt", text);
            const std::string out = temp / "out";
            std::filesystem::create_directory(out);
            const SplitOutcome outcome = split(temp / "source.txt", out, "p", shape.n);
            ASSERT_TRUE(outcome.completed) << toUtf8(outcome.failureDetail);
            ASSERT_EQ(folderNames(out).size(), std::size_t(outcome.partsWritten));
            ASSERT_EQ(joinedParts(out, "p", outcome.partsWritten), text)
                << shape.bytes << " bytes, n " << shape.n;
        }
    }
}

// Runs a job on source bytes into a fresh folder and expects exactly the reference's parts.
void expectPartsAsReference(const Bytes& source, std::int32_t n, const std::string& what)
{
    SCOPED_TRACE(what + ", n " + std::to_string(n));
    const std::vector<Bytes> expected = reference::partFiles(source, n);
    TempFolder temp;
    writeFile(temp / "source.txt", source);
    const std::string out = temp / "out";
    std::filesystem::create_directory(out);
    expectCompleted(split(temp / "source.txt", out, "p", n), int(expected.size()));
    ASSERT_EQ(folderNames(out), partNames("p", int(expected.size())));
    const std::vector<Bytes> parts = partContents(out, "p", int(expected.size()));
    for (std::size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(parts[k], expected[k]) << "part " << k + 1 << " of " << expected.size();
    }
}

const reference::Encoding allEncodings[] = {reference::Encoding::utf8, reference::Encoding::gb18030,
                                            reference::Encoding::utf16le,
                                            reference::Encoding::utf16be};

const char* nameOf(reference::Encoding encoding)
{
    switch (encoding) {
    case reference::Encoding::utf8:
        return "UTF-8";
    case reference::Encoding::gb18030:
        return "GB18030";
    case reference::Encoding::utf16le:
        return "UTF-16LE";
    case reference::Encoding::utf16be:
        return "UTF-16BE";
    }
    return "?";
}

// The text in the encoding, after the byte-order mark that makes a source UTF-16.
Bytes sourceOf(std::u16string_view text, reference::Encoding encoding)
{
    return reference::encode(std::u16string(1, u'\uFEFF') + std::u16string(text), encoding);
}

// About 1.3 million units of hanzi, punctuation, ASCII lines and characters beyond the BMP, in
// every encoding, cut into pieces longer than a reading buffer and into many small ones.
TEST(SplitJob, LargeTextsAreCutByUnitsAcrossReadingBuffers)
{
    std::mt19937 random(5);
    std::u16string text;
    while (text.size() < 1'300'000) {
        const int kind = int(random() % 100);
        if (kind < 80) {
            text += char16_t(0x4E00 + random() % 0x51A5);
        } else if (kind < 90) {
            text += u"，。“”"[random() % 4];
        } else if (kind < 98) {
            text += u"abc 123\r\n";
        } else {
            text += u"\U00020B9F";
        }
    }
    for (const reference::Encoding encoding : allEncodings) {
        const Bytes source = sourceOf(text, encoding);
        ASSERT_EQ(reference::encodingOf(source), encoding);
        for (const std::int32_t n : {100'000, 777}) {
            expectPartsAsReference(source, n, nameOf(encoding));
        }
    }
}

// Sources below the byte bound are cut while they are read, those above it counted whole
// first; both give the reference's parts, also when the text ends with a pair whose cut moves
// to the very end.
TEST(SplitJob, SourcesBelowAndAboveTheByteBoundGiveTheSameParts)
{
    // Thai takes four bytes in GB18030 and one unit: few parts for many bytes.
    std::u16string text;
    for (int i = 0; i < 8200; ++i) {
        text += char16_t(0x0E01 + i % 40);
    }
    text += u"\U0001F600";
    for (const reference::Encoding encoding : allEncodings) {
        const Bytes source = sourceOf(text, encoding);
        for (const std::int32_t n : {1, 2, 3}) {
            expectPartsAsReference(source, n,
                                   std::string(nameOf(encoding)) +
                                       (std::int64_t(source.size()) > std::int64_t(partLimit) * n
                                            ? ", above the bound"
                                            : ", below the bound"));
        }
    }
}

// "一" in UTF-8 is E4 B8 80; as GB18030 that is a double-byte character and a lone 0x80, two
// units. 360000 of them fill many reading buffers before the 0xFF bytes at the end: one more than
// the ratio allows them, and the source, written as UTF-8 while it is read until the last of
// those bytes, has every part put back as it was; the parts are then the GB18030 ones, added to
// what the old parts held. One 0xFF fewer, and it stays UTF-8.
TEST(SplitJob, DamageAtTheEndBeyondTheRatioMakesTheSourceGb18030)
{
    constexpr int hanzi = 360'000;
    Bytes text;
    for (int i = 0; i < hanzi; ++i) {
        text += "\xE4\xB8\x80";
    }
    const auto allowed = std::size_t(hanzi / utf8DamageRatio);
    TempFolder temp;
    writeFile(temp / "source.txt", text + Bytes(allowed + 1, '\xFF'));
    const std::string out = temp / "out";
    std::filesystem::create_directory(out);
    writeFile(out + "/p1.txt", "old one");
    writeFile(out + "/p600.txt", "old six hundred");
    const int parts = 1000 + int(allowed + 1 + 719) / 720;
    expectCompleted(split(temp / "source.txt", out, "p", 720), parts);
    EXPECT_EQ(folderNames(out), partNames("p", parts));
    const std::vector<Bytes> contents = partContents(out, "p", parts);
    Bytes threeHundredSixty;
    for (int i = 0; i < 360; ++i) {
        threeHundredSixty += "\xE4\xB8\x80";
    }
    for (int k = 1; k <= 1000; ++k) {
        const Bytes old = k == 1 ? "old one" : k == 600 ? "old six hundred" : "";
        ASSERT_EQ(contents[std::size_t(k) - 1], old + threeHundredSixty + "\r\n") << "part " << k;
    }
    EXPECT_EQ(contents[1000], Bytes(allowed + 1, '\xFF') + "\r\n");

    const Bytes withinRatio = text + Bytes(allowed, '\xFF');
    expectPartsAsReference(withinRatio, 720, "within the ratio");
    EXPECT_EQ(reference::encodingOf(withinRatio), reference::Encoding::utf8);
}

// A UTF-8 novel of a few thousand characters, hanzi, punctuation and some Latin, with damage in
// it: unitsBefore of the novel, the damage, the bytes after it, unitsAfter of the novel.
Bytes damagedNovel(const Bytes& damage, std::size_t unitsBefore = 3000, const Bytes& after = "",
                   std::size_t unitsAfter = 3000)
{
    const std::u16string_view prose = u"第一章 风起云涌，大史与汪淼走进夜色。“你好！”Book 1，";
    return testing::repeatedUtf8(prose, unitsBefore) + damage + after +
           testing::repeatedUtf8(prose, unitsAfter);
}

// Every kind of ill-formed sequence, wherever it falls, in a novel with far more well-formed
// characters than the ratio asks: cut as UTF-8, each ill-formed sequence one character, its
// bytes in a part as they are, exactly as the reference cutter (ICU's maximal subparts) has it.
// And the ratio itself, just met and just missed.
TEST(SplitJob, DamagedUtf8IsCutAsUtf8WhileTheRatioHolds)
{
    // Enough of the novel that a piece of damage sits across the first reading buffer's end,
    // its first byte the buffer's last (or last two).
    const std::size_t bufferUnits = [] {
        std::size_t units = readBufferSize / 3;
        while (damagedNovel("", units, "", 0).size() < readBufferSize) {
            ++units;
        }
        while (damagedNovel("", units, "", 0).size() > readBufferSize - 8) {
            --units;
        }
        return units;
    }();
    const auto padded = [&](const Bytes& damage, std::size_t beforeEdge) {
        Bytes text = damagedNovel("", bufferUnits, "", 0);
        text.append(readBufferSize - beforeEdge - text.size(), 'a');
        return text + damage + damagedNovel("", 0);
    };
    const auto hanzi = [](std::size_t count) {
        Bytes text;
        for (std::size_t i = 0; i < count; ++i) {
            text += "\xE4\xB8\xAD";
        }
        return text;
    };
    const auto ratio = std::size_t(utf8DamageRatio);
    struct DamageCase {
        const char* name;
        Bytes source;
        reference::Encoding encoding;
    };
    const DamageCase cases[] = {
        {"LoneContinuation", damagedNovel("\x80"), reference::Encoding::utf8},
        {"ByteFE", damagedNovel("\xFE"), reference::Encoding::utf8},
        {"ByteFF", damagedNovel("\xFF"), reference::Encoding::utf8},
        {"ByteOrderMarkOfUtf16Inside", damagedNovel("\xFF\xFE"), reference::Encoding::utf8},
        {"C0Overlong", damagedNovel("\xC0\xAF"), reference::Encoding::utf8},
        {"C1Overlong", damagedNovel("\xC1\xBF"), reference::Encoding::utf8},
        {"ThreeByteOverlong", damagedNovel("\xE0\x80\xAF"), reference::Encoding::utf8},
        {"FourByteOverlong", damagedNovel("\xF0\x80\x80\xAF"), reference::Encoding::utf8},
        {"Surrogate", damagedNovel("\xED\xA0\x80"), reference::Encoding::utf8},
        {"BeyondU10FFFF", damagedNovel("\xF4\x90\x80\x80"), reference::Encoding::utf8},
        {"CutShortByTheNextLead", damagedNovel("\xE4\xB8", 3000, "\xE4\xB8\xAD"),
         reference::Encoding::utf8},
        {"CutShortByAscii", damagedNovel("\xF0\x9F\x98", 3000, "A"), reference::Encoding::utf8},
        {"CutShortByTheEnd", damagedNovel("\xE4\xB8", 3000, "", 0), reference::Encoding::utf8},
        {"First", damagedNovel("\xFF", 0), reference::Encoding::utf8},
        {"Last", damagedNovel("\xFF", 3000, "", 0), reference::Encoding::utf8},
        // A cut (every 1000 units) just before and just after the damage.
        {"FirstOfAPart", damagedNovel("\xED\xA0\x80", 1000), reference::Encoding::utf8},
        {"LastOfAPart", damagedNovel("\xE4\xB8", 999, "A"), reference::Encoding::utf8},
        {"AcrossTheBufferEdge", padded("\xE4\xB8\x41", 1), reference::Encoding::utf8},
        {"FourBytesAcrossTheBufferEdge", padded("\xF0\x9F\x98", 2), reference::Encoding::utf8},
        {"LoneByteLastInTheBuffer", padded("\xFF", 1), reference::Encoding::utf8},
        // Two ill-formed sequences: ratio times two multi-byte characters are enough.
        {"ExactlyTheRatio", hanzi(2 * ratio) + "\xFF" + "ab\x80", reference::Encoding::utf8},
        {"JustBelowTheRatio", hanzi(2 * ratio - 1) + "\xFF" + "ab\x80",
         reference::Encoding::gb18030},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(reference::encodingOf(c.source), c.encoding);
        for (const std::int32_t n : {1000, 7}) {
            expectPartsAsReference(c.source, n, c.name);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

// A 3 MB UTF-8 novel with the bytes FF FE near its end, 5,000 characters a part: every part but
// the one that holds them reads as UTF-8 and holds 5,000 characters, the last one the rest. And
// the same with them near its start, where the parts wait for the writer many buffers behind.
TEST(SplitJob, ANovelWithStrayBytesKeepsItsPartsWhole)
{
    constexpr std::int64_t units = 1'200'000 + 2 + 1000;
    for (const std::size_t before : {std::size_t(1'200'000), std::size_t(1000)}) {
        SCOPED_TRACE(::testing::Message() << before << " characters before FF FE");
        const Bytes source = damagedNovel("\xFF\xFE", before, "", 1'201'000 - before);
        ASSERT_GT(source.size(), 3'000'000u);
        TempFolder temp;
        writeFile(temp / "source.txt", source);
        const SplitOutcome outcome = split(temp / "source.txt", temp.path(), "p", 5000);
        ASSERT_TRUE(outcome.completed) << toUtf8(outcome.failureDetail);
        ASSERT_EQ(outcome.partsWritten, (units + 4999) / 5000);
        int damaged = 0;
        const std::vector<Bytes> parts = partContents(temp.path(), "p", outcome.partsWritten);
        for (std::size_t k = 0; k < parts.size(); ++k) {
            const Bytes piece = parts[k].substr(0, parts[k].size() - 2);
            const std::int64_t expected =
                k + 1 < parts.size() ? 5000 : units - std::int64_t(k) * 5000;
            if (const auto text = reference::decode(piece, reference::Encoding::utf8)) {
                EXPECT_EQ(std::int64_t(text->size()), expected) << "part " << k + 1;
            } else {
                ++damaged;
                // FF and FE count one character each.
                EXPECT_EQ(reference::plan(piece, 1, reference::Encoding::utf8).units, expected)
                    << "part " << k + 1;
            }
        }
        EXPECT_EQ(damaged, 1);
        EXPECT_EQ(joinedParts(temp.path(), "p", outcome.partsWritten), source);
    }
}

// The progress a display reads ends at the whole source, after a pass taken back as well as
// after one that went through; a job that writes nothing leaves it at nothing.
TEST(SplitJob, ProgressEndsAtTheWholeSourceWhateverPassWroteIt)
{
    Bytes utf8;
    for (int i = 0; i < 100'000; ++i) {
        utf8 += "\xE4\xB8\x80";
    }
    const std::vector<std::pair<const char*, Bytes>> sources{
        {"UTF-8 over many buffers", utf8},
        {"not UTF-8 after many buffers", utf8 + Bytes(100'000 / utf8DamageRatio + 1, '\xFF')},
        {"one buffer", "abc"},
    };
    for (const auto& [name, text] : sources) {
        TempFolder temp;
        writeFile(temp / "source.txt", text);
        SplitProgress progress;
        const SplitOutcome outcome = splitIntoParts(
            {u16(temp / "source.txt"), u16(temp.path().string()), u"1", u"p"}, 7000, {}, &progress);
        EXPECT_TRUE(outcome.completed) << name;
        EXPECT_EQ(progress.total.load(), std::int64_t(text.size())) << name;
        EXPECT_EQ(progress.done.load(), std::int64_t(text.size())) << name;
        EXPECT_EQ(progress.fraction(), 1.0) << name;
    }
    TempFolder temp;
    writeFile(temp / "source.txt", "");
    SplitProgress progress;
    EXPECT_TRUE(splitIntoParts({u16(temp / "source.txt"), u16(temp.path().string()), u"1", u"p"}, 5,
                               {}, &progress)
                    .completed);
    EXPECT_EQ(progress.fraction(), 0.0);
}

// Characters of every length, whole, cut off or lone, across the end of the job's first
// reading buffer, with a cut just before, inside or after them, and with text after them or
// none: the parts are the reference's in every encoding.
TEST(SplitJob, CharactersAcrossTheReadingBufferAreCutAsTheReferenceCutsThem)
{
    struct Patterns {
        reference::Encoding encoding;
        std::vector<Bytes> patterns;
        Bytes filler; // one character of one unit
    };
    const Patterns cases[] = {
        {reference::Encoding::gb18030,
         {"\xB0\xA1", "\x81\x30\x81\x30", "\x95\x32\x82\x36",
          "\x81\x30"
          "A",
          "\x81\x30\x81"
          "A",
          "\x81"
          "A",
          "\x80\xFF"},
         "\xB0\xA1"},
        {reference::Encoding::utf8,
         {"\xC3\xA9", "\xE4\xB8\x80", "\xF0\x9F\x98\x80", "\xF0\xA0\x80\x80\xF4\x8F\xBF\xBF"},
         "\xE4\xB8\x80"},
        {reference::Encoding::utf16le,
         {Bytes("\x2D\x4E", 2), Bytes("\x3D\xD8\x00\xDE", 4), Bytes("\x3D\xD8\x41\x00", 4),
          Bytes("\x00\xDE\x00\xDE", 4), Bytes("\x3D\xD8\x00\xDE\x3D\xD8\x00\xDE", 8)},
         Bytes("\x2D\x4E", 2)},
        {reference::Encoding::utf16be,
         {Bytes("\x4E\x2D", 2), Bytes("\xD8\x3D\xDE\x00", 4), Bytes("\xD8\x3D\x00\x41", 4)},
         Bytes("\x4E\x2D", 2)},
    };
    constexpr std::size_t buffer = readBufferSize;
    for (const Patterns& c : cases) {
        const bool utf16 = c.encoding == reference::Encoding::utf16le ||
                           c.encoding == reference::Encoding::utf16be;
        const Bytes mark = utf16 ? reference::encode(u"\uFEFF", c.encoding) : Bytes();
        for (std::size_t shift = 1; shift <= 5; ++shift) {
            // Fillers up to the buffer's end less shift bytes, ASCII for the rest; UTF-16 units
            // are never cut by the even-sized buffer, so there the pattern starts 2, 4 or 6
            // bytes before its end.
            Bytes prefix = mark;
            while (prefix.size() + c.filler.size() <= buffer - shift) {
                prefix += c.filler;
            }
            if (!utf16) {
                prefix.append(buffer - shift - prefix.size(), 'a');
            }
            const std::int64_t units = reference::plan(prefix, 1, c.encoding).units;
            for (const Bytes& pattern : c.patterns) {
                for (const Bytes& after : {c.filler + c.filler + c.filler, Bytes()}) {
                    const Bytes source = prefix + pattern + after;
                    for (std::int64_t n = units - 1; n <= units + 3; ++n) {
                        expectPartsAsReference(source, std::int32_t(n),
                                               std::string(nameOf(c.encoding)) + ", shift " +
                                                   std::to_string(shift) + ", pattern of " +
                                                   std::to_string(pattern.size()) + " bytes, " +
                                                   std::to_string(after.size()) + " after");
                        if (HasFatalFailure()) {
                            return;
                        }
                    }
                }
            }
        }
    }
}

// Every Big5 pair is also a GB18030 pair, so a traditional-Chinese Big5 novel is cut at its own
// characters: each part holds n of them as ICU's Big5 converter reads them.
TEST(SplitJob, Big5SourcesAreCutAtTheirOwnCharacters)
{
    // The common traditional hanzi, A440–C67E, as ICU's Big5 table has them.
    std::u16string hanzi;
    for (int lead = 0xA4; lead <= 0xC6; ++lead) {
        for (int trail : {0x40, 0x55, 0x6A, 0x7E, 0xA1, 0xB5, 0xC9, 0xDD, 0xF1, 0xFE}) {
            const Bytes pair{char(lead), char(trail)};
            if (const auto decoded = reference::decodeAs(pair, "Big5");
                decoded && decoded->size() == 1) {
                hanzi += *decoded;
            }
        }
    }
    ASSERT_GT(hanzi.size(), 300u);
    std::mt19937 random(8);
    std::u16string text;
    while (text.size() < 3000) {
        text += random() % 10 == 0 ? std::u16string(u"Ch. 12\r\n")
                                   : std::u16string(1, hanzi[random() % hanzi.size()]);
    }
    const Bytes source = reference::encodeAs(text, "Big5");
    ASSERT_EQ(reference::encodingOf(source), reference::Encoding::gb18030);
    for (const std::int32_t n : {1, 7, 1000}) {
        expectPartsAsReference(source, n, "Big5");
        TempFolder temp;
        writeFile(temp / "source.txt", source);
        const int parts = int((text.size() + std::size_t(n) - 1) / std::size_t(n));
        expectCompleted(split(temp / "source.txt", temp.path(), "p", n), parts);
        const std::vector<Bytes> contents = partContents(temp.path(), "p", parts);
        for (int k = 0; k < parts; ++k) {
            const Bytes& part = contents[std::size_t(k)];
            ASSERT_EQ(reference::decodeAs(part.substr(0, part.size() - 2), "Big5"),
                      text.substr(std::size_t(k) * std::size_t(n), std::size_t(n)))
                << "n " << n << ", part " << k + 1;
        }
    }
}

// A source on another file system than its parts comes back to the same bytes.
TEST(SplitJob, SourceOnAnotherFileSystemStillComesBackByteForByte)
{
    const std::filesystem::path shm = "/dev/shm";
    TempFolder temp;
    struct stat shmInfo;
    struct stat tempInfo;
    if (::stat(shm.c_str(), &shmInfo) != 0 || ::stat(temp.path().c_str(), &tempInfo) != 0 ||
        shmInfo.st_dev == tempInfo.st_dev || ::access(shm.c_str(), W_OK) != 0) {
        GTEST_SKIP() << "no second file system at hand";
    }
    const std::string source = (shm / ("tarvimo-" + std::to_string(::getpid()) + ".txt")).string();
    Bytes text(3'000'000, '\0');
    std::mt19937 random(3);
    for (char& b : text) {
        b = char(random());
    }
    writeFile(source, text);
    const SplitOutcome outcome = split(source, temp.path(), "p", 1'000'000);
    std::filesystem::remove(source);
    ASSERT_TRUE(outcome.completed) << toUtf8(outcome.failureDetail);
    EXPECT_EQ(joinedParts(temp.path(), "p", outcome.partsWritten), text);
}

} // namespace
} // namespace tarvimo
