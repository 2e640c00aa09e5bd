#include "engine.h"
#include "part_path.h"
#include "parts_folder.h"
#include "source_guard.h"
#include "test_files.h"
#include "text_conv.h"

#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvimo {
namespace {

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

// The guard's answer for the parts of base in folder, as a job asks it before writing.
GuardAnswer partThatIsSource(const std::u16string& folder, const std::u16string& base,
                             std::int32_t maxParts, const SourceFile& source)
{
    const std::optional<PartsPlace> place = partsPlace(folder, base);
    if (!place) {
        throw std::runtime_error("no place for the parts");
    }
    PartsFolder parts(*place);
    parts.list({});
    SourceGuard guard(source, {});
    return guard.partThatIsSource(parts, maxParts);
}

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

// On a volume whose driver keeps inode numbers (the tests' own temporary folder, on ext4 or
// tmpfs), a copy of the source with its time kept (cp -p, a backup beside the parts) is another
// file: the job appends to it, and never reads it to find out. The bytes are compared only on
// volumes that make inode numbers up (the volume tests).
TEST(KeptTimeCopy, IsAnotherFileAndIsNeverRead)
{
    TempFolder temp;
    const std::string text = longSource();
    writeFile(temp / "book.txt", text);
    std::filesystem::create_directory(temp / "out");
    const std::string copy = temp / "out/part1.txt";
    writeFile(copy, text);
    copyModificationTime(temp / "book.txt", copy);

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, copy.c_str(), IN_ACCESS), 0);
    const SplitOutcome outcome =
        splitIntoParts({u16(temp / "book.txt"), u16(temp / "out"), u"1", u"part"}, 300'000);
    alignas(inotify_event) char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    ::close(watch);

    EXPECT_TRUE(outcome.completed) << toUtf8(outcome.failureDetail);
    EXPECT_EQ(outcome.partsWritten, 1);
    EXPECT_EQ(readFile(copy), text + text + "\r\n");
    EXPECT_EQ(readFile(temp / "book.txt"), text);
    EXPECT_LT(got, 0) << "the copy was read";
}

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
                                   source.file())
                      .part,
                  c.part)
            << c.folder << " " << c.base << " " << c.maxParts;
    }
    std::filesystem::remove(temp / "out/p4.txt");
    EXPECT_EQ(partThatIsSource(u16(temp / "out"), u"p", 9, source.file()).part, 7);
}

} // namespace
} // namespace tarvimo
