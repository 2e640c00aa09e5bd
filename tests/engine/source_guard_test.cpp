#include "engine.h"
#include "source_guard.h"
#include "test_files.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvimo {
namespace {

using testing::folderNames;
using testing::readFile;
using testing::TempFolder;
using testing::u16;
using testing::writeFile;

// The source as a job holds it: open for reading, with what fstat said of it.
class OpenSource {
public:
    explicit OpenSource(const std::string& path)
    {
        file_.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file_.fd < 0 || ::fstat(file_.fd, &file_.info) != 0) {
            throw std::runtime_error("cannot open " + path);
        }
    }
    OpenSource(const OpenSource&) = delete;
    OpenSource& operator=(const OpenSource&) = delete;
    ~OpenSource() { ::close(file_.fd); }

    const SourceFile& file() const { return file_; }

private:
    SourceFile file_;
};

// Gives path the modification time (to the nanosecond) that from has.
void copyModificationTime(const std::string& from, const std::string& path)
{
    struct stat info;
    ASSERT_EQ(::stat(from.c_str(), &info), 0);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A source longer than the chunks the guard compares by, so a difference at its very end is
// found only by reading on.
std::string longSource()
{
    std::string text;
    for (int i = 0; text.size() < 200'000; ++i) {
        text += "第" + std::to_string(i) + "章。";
    }
    return text;
}

// Some drivers of case-insensitive volumes give another spelling of the source's name its own
// inode number; on the source's volume, a file with its length, modification time and bytes is
// then the source. Modelled here by a copy, which is refused with it.
struct LookAlikeCase {
    const char* name;
    // Changes the copy at path of the source at sourcePath; the copy starts with its bytes and
    // its modification time.
    std::function<void(const std::string& sourcePath, const std::string& path)> change;
    bool takenForTheSource;
};

void PrintTo(const LookAlikeCase& c, std::ostream* os)
{
    *os << c.name;
}

class LookAlike : public ::testing::TestWithParam<LookAlikeCase> {};

TEST_P(LookAlike, IsTheSourceOnlyWithItsLengthTimeAndBytes)
{
    const LookAlikeCase& c = GetParam();
    TempFolder temp;
    const std::string text = longSource();
    writeFile(temp / "book.txt", text);
    std::filesystem::create_directory(temp / "out");
    const std::string copy = temp / "out/part1.txt";
    writeFile(copy, text);
    copyModificationTime(temp / "book.txt", copy);
    c.change(temp / "book.txt", copy);
    const std::string copyBefore = readFile(copy);

    {
        const OpenSource source(temp / "book.txt");
        struct stat candidate;
        ASSERT_EQ(::stat(copy.c_str(), &candidate), 0);
        ASSERT_NE(candidate.st_ino, source.file().info.st_ino);
        EXPECT_EQ(isSourceFile(candidate, copy, source.file()), c.takenForTheSource);
        EXPECT_EQ(partThatIsSource(u16(temp / "out"), u"part", 5, source.file()),
                  c.takenForTheSource ? std::optional<std::int32_t>(1) : std::nullopt);
    }

    const SplitOutcome outcome =
        splitIntoParts({u16(temp / "book.txt"), u16(temp / "out"), u"1", u"part"}, 300'000);
    if (c.takenForTheSource) {
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.partsWritten, 0);
        EXPECT_EQ(outcome.failureDetail, u"分割文件“" + u16(copy) + u"”就是源文件“" +
                                             u16(temp / "book.txt") +
                                             u"”本身，为保护源文件，没有向它写入任何内容。");
        EXPECT_EQ(readFile(copy), copyBefore);
        EXPECT_EQ(folderNames(temp / "out"), std::vector<std::string>{"part1.txt"});
    } else {
        EXPECT_TRUE(outcome.completed) << toUtf8(outcome.failureDetail);
        EXPECT_EQ(outcome.partsWritten, 1);
        EXPECT_EQ(readFile(copy), copyBefore + text + "\r\n");
    }
    EXPECT_EQ(readFile(temp / "book.txt"), text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookAlike,
    ::testing::Values(LookAlikeCase{"SameLengthTimeAndBytes",
                                    [](const std::string&, const std::string&) {}, true},
                      LookAlikeCase{"LastByteDiffers",
                                    [](const std::string& sourcePath, const std::string& path) {
                                        std::string text = readFile(path);
                                        text.back() = '!';
                                        writeFile(path, text);
                                        copyModificationTime(sourcePath, path);
                                    },
                                    false},
                      LookAlikeCase{"FirstByteDiffers",
                                    [](const std::string& sourcePath, const std::string& path) {
                                        std::string text = readFile(path);
                                        text.front() = '!';
                                        writeFile(path, text);
                                        copyModificationTime(sourcePath, path);
                                    },
                                    false},
                      LookAlikeCase{"ModifiedOneNanosecondLater",
                                    [](const std::string& sourcePath, const std::string& path) {
                                        struct stat info;
                                        ASSERT_EQ(::stat(sourcePath.c_str(), &info), 0);
                                        struct timespec times[2] = {info.st_atim, info.st_mtim};
                                        times[1].tv_nsec = (times[1].tv_nsec + 1) % 1'000'000'000;
                                        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
                                    },
                                    false},
                      LookAlikeCase{"OneByteLonger",
                                    [](const std::string& sourcePath, const std::string& path) {
                                        writeFile(path, readFile(path) + "!");
                                        copyModificationTime(sourcePath, path);
                                    },
                                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every part path up to the bound is looked up, whatever lies in the folder: the lowest one
// that is the source is named, a pipe is only looked at, never opened.
TEST(PartThatIsSource, NamesTheLowestPartThatIsTheSource)
{
    TempFolder temp;
    writeFile(temp / "book.txt", "ABCDEFG");
    std::filesystem::create_directory(temp / "out");
    ASSERT_EQ(::mkfifo((temp / "out/p1.txt").c_str(), 0600), 0);
    writeFile(temp / "out/p2.txt", "ABCDEFH");
    copyModificationTime(temp / "book.txt", temp / "out/p2.txt");
    std::filesystem::create_hard_link(temp / "book.txt", temp / "out/p7.txt");
    std::filesystem::create_symlink(temp / "book.txt", temp / "out/p4.txt");

    const OpenSource source(temp / "book.txt");
    struct Case {
        const char* folder;
        const char* base;
        std::int32_t maxParts;
        std::optional<std::int32_t> part;
    };
    const Case cases[] = {
        {"/out", "p", 9, 4},
        {"/out", "p", 3, std::nullopt},
        {"/out/.", "p", 4, 4},
        {"/out/", "p", 5, 4},
        {"", "out/p", 9, 4},
        {"/out", "q", 9, std::nullopt},
        {"/missing", "p", 9, std::nullopt},
        {"/out", "p", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(partThatIsSource(u16(temp.path().string() + c.folder), u16(c.base), c.maxParts,
                                   source.file()),
                  c.part)
            << c.folder << " " << c.base << " " << c.maxParts;
    }
    std::filesystem::remove(temp / "out/p4.txt");
    EXPECT_EQ(partThatIsSource(u16(temp / "out"), u"p", 9, source.file()), 7);
}

} // namespace
} // namespace tarvimo
