// Real faults under a running job that make it put its parts back: a part path linked to the
// source once the job has begun, a part whose file cannot be looked at once opened, and a part
// that another program rewrites, cuts, appends to, swaps for a link or makes anew after the job
// finished it. Each case checks the detail, the parts finished, that only what the job wrote goes
// back and that every file the job never wrote keeps its bytes.

#include "cut_scanner.h"
#include "engine.h"
#include "engine_limits.h"
#include "fault_hooks.h"
#include "folder_events.h"
#include "job_snapshot.h"
#include "read_gate.h"
#include "test_files.h"
#include "text_conv.h"

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <system_error>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace tarvimo {
namespace {

using testing::buffer;
using testing::Bytes;
using testing::differences;
using testing::failingFstatPath;
using testing::FolderEvents;
using testing::gbHanzi;
using testing::letters;
using testing::readFile;
using testing::ReadGate;
using testing::Snapshot;
using testing::snapshot;
using testing::TempFolder;
using testing::u16;
using testing::writeFile;

std::span<const unsigned char> asBytes(std::string_view text)
{
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// ---------------------------------------------------------------------------------------------
// A part path that leads to the source only once the job has begun (the guard before the job
// found nothing) is caught when it is opened, and then no part of the job may stay.

enum class LinkKind { hard, symbolic, hardToAnUnwritableSource };

// Makes a file unwritable for the job for as long as it lives: immutable for root, whom no mode
// bits stop, read-only for anyone else.
class Unwritable {
public:
    explicit Unwritable(const std::string& path) : path_(path)
    {
        if (::geteuid() != 0) {
            std::filesystem::permissions(path, std::filesystem::perms::owner_read);
            return;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            made_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;
    ~Unwritable()
    {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) {
            ::close(fd);
        }
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }

    // Whether a write would now fail for this process.
    bool holds() const { return ::access(path_.c_str(), W_OK) != 0 || made_; }

private:
    std::string path_;
    bool made_ = false;
};

class SourceLinkedDuringTheJob : public ::testing::TestWithParam<LinkKind> {};

TEST_P(SourceLinkedDuringTheJob, PutsBackEveryPartWritten)
{
    TempFolder temp;
    const std::string source = temp / "source.txt";
    const std::string out = temp / "out";
    const Bytes text = "ABCDEFGHIJ";
    writeFile(source, text);
    std::filesystem::create_directory(out);
    writeFile(out + "/part1.txt", "old one");
    Snapshot expected = snapshot(temp.path());
    const std::string third = out + "/part3.txt";

    std::string linkFailed;
    std::optional<Unwritable> unwritable;
    SplitOutcome outcome;
    {
        // Read 1 is the only buffer of the pass that writes parts 1 to 4. A source that cannot
        // be written must still be told as the source, not met as a part without permission.
        ReadGate gate(source, [&](int read) {
            if (read == 1) {
                std::error_code error;
                if (GetParam() == LinkKind::symbolic) {
                    std::filesystem::create_symlink(source, third, error);
                } else {
                    std::filesystem::create_hard_link(source, third, error);
                }
                if (GetParam() == LinkKind::hardToAnUnwritableSource) {
                    unwritable.emplace(source);
                }
                linkFailed = error ? error.message() : "";
            }
            return true;
        });
        if (!gate.watching()) {
            GTEST_SKIP() << "cannot hold the reads of the source (" << gate.whyNot()
                         << "); fanotify needs CAP_SYS_ADMIN";
        }
        outcome = splitIntoParts({u16(source), u16(out), u"1", u"part"}, 3);
    }

    ASSERT_EQ(linkFailed, "");
    ASSERT_TRUE(!unwritable || unwritable->holds());
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, 0);
    EXPECT_EQ(outcome.failureDetail, u"分割文件“" + u16(third) + u"”就是源文件“" + u16(source) +
                                         u"”本身，为保护源文件，没有向它写入任何内容。")
        << toUtf8(outcome.failureDetail);
    if (GetParam() != LinkKind::symbolic) {
        expected["out/part3.txt"] = text;
    }
    EXPECT_EQ(differences(expected, snapshot(temp.path())), "");
    EXPECT_EQ(readFile(source), text);
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceLinkedDuringTheJob,
                         ::testing::Values(LinkKind::hard, LinkKind::symbolic,
                                           LinkKind::hardToAnUnwritableSource),
                         [](const auto& info) {
                             switch (info.param) {
                             case LinkKind::hard:
                                 return "HardLink";
                             case LinkKind::symbolic:
                                 return "SymbolicLink";
                             default:
                                 return "HardLinkToAnUnwritableSource";
                             }
                         });

// ---------------------------------------------------------------------------------------------
// Putting parts back: only what the job wrote, all of it that can go back, and a word on the
// rest.

// A source that reads as UTF-8 until its last byte, so the job cuts it as UTF-8 first and puts
// every part back before it cuts it again as GB18030.
Bytes lettersThenFF(std::size_t size, unsigned seed)
{
    Bytes text = letters(size, seed);
    text.back() = '\xFF';
    return text;
}

// GB18030 text read as UTF-8 is damaged wherever it is not ASCII: English with a hanzi every
// thousand bytes is told apart only in the UTF-8 pass's second buffer, where it gives up. What it
// read until then waits unwritten, so that no part is written twice: the parts are written once,
// in the order of their numbers, all by the GB18030 pass.
TEST(PutBack, NoPartOfASourceThatProvesGb18030InItsSecondBufferIsWrittenAsUtf8)
{
    Bytes text;
    while (text.size() < 8 * buffer) {
        text += letters(1000, unsigned(text.size())) + "\xD6\xD0"; // 中 in GB18030
    }
    CutScanner utf8(SourceEncoding::utf8, 1, 0, widestScanVectors(),
                    Utf8Judging{utf8DamageRatio, std::int64_t(text.size())});
    ASSERT_FALSE(utf8.feed(asBytes(text)));
    ASSERT_GT(utf8.bytesSettled(), std::int64_t(buffer)) << "the fixture gives up too soon";

    TempFolder temp;
    writeFile(temp / "source.txt", text);
    std::vector<std::string> written;
    testing::beforeEachPwritev = [&](const std::string& path) {
        if (written.empty() || written.back() != path) {
            written.push_back(path);
        }
    };
    const SplitOutcome outcome =
        splitIntoParts({u16(temp / "source.txt"), u16(temp.path().string()), u"1", u"part"},
                       std::int32_t(buffer / 3));
    testing::beforeEachPwritev = nullptr;

    ASSERT_TRUE(outcome.completed) << toUtf8(outcome.failureDetail);
    std::vector<std::string> once;
    for (std::int32_t k = 1; k <= outcome.partsWritten; ++k) {
        once.push_back(temp / ("part" + std::to_string(k) + ".txt"));
    }
    EXPECT_EQ(written, once);
}

// A part whose file cannot be looked at once opened is left as it was, also when the UTF-8 pass
// that met it is put back: the job never wrote it. The byte that is not UTF-8 comes in the second
// buffer, after part 2 (the second half of the first) has failed.
TEST(PutBack, LeavesAPartItCouldNotLookAtAsItWas)
{
    TempFolder temp;
    const std::string out = temp / "out";
    std::filesystem::create_directory(out);
    const Bytes text = lettersThenFF(2 * buffer, 47);
    writeFile(temp / "source.txt", text);
    writeFile(out + "/part2.txt", "old two");

    failingFstatPath = out + "/part2.txt";
    const SplitOutcome outcome = splitIntoParts({u16(temp / "source.txt"), u16(out), u"1", u"part"},
                                                std::int32_t(buffer / 2));
    failingFstatPath.clear();

    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, 1);
    EXPECT_TRUE(
        outcome.failureDetail.starts_with(u"无法获取分割文件“" + u16(out) + u"/part2.txt”的信息："))
        << toUtf8(outcome.failureDetail);
    EXPECT_EQ(differences(Snapshot{{"part1.txt", text.substr(0, buffer / 2) + "\r\n"},
                                   {"part2.txt", "old two"}},
                          snapshot(out)),
              "");
}

// What another program does to part 2 once the job has finished it, before the job must put it
// back: the part stays as that program left it, the parts before and after it still go back,
// and the job names it. Given the part's path; returns what the part holds afterwards (nothing
// for a link, whose target must keep its bytes).
struct ChangedPartCase {
    const char* name;
    std::optional<Bytes> before; // part 2 before the job, when there was one
    std::function<std::optional<Bytes>(const std::string& part, const std::string& victim)> change;
};

void PrintTo(const ChangedPartCase& c, std::ostream* os)
{
    *os << c.name;
}

// What makes the job take its parts back: a source that proves not to be UTF-8 after the
// parts cut as UTF-8 (each identified as it was made), or a later part path linked to the source
// in a pass that nothing else could take back (parts the job made there are known by their
// length and bytes alone).
enum class TakenBack { notUtf8, sourceLinked };

class ChangedPart : public ::testing::TestWithParam<std::tuple<ChangedPartCase, TakenBack>> {};

// The change comes once part 2 is closed, while the read of the fourth buffer of the pass that
// writes is held.
TEST_P(ChangedPart, IsLeftAsTheOtherProgramLeftItAndNamed)
{
    const ChangedPartCase& c = std::get<0>(GetParam());
    const TakenBack takenBack = std::get<1>(GetParam());
    TempFolder temp;
    const std::string source = temp / "source.txt";
    const std::string out = temp / "out";
    const std::string part2 = out + "/part2.txt";
    const std::string part4 = out + "/part4.txt";
    // Parts of one and a half buffers; a GB18030 source is read once as UTF-8 first, up to its
    // first byte.
    const bool gb = takenBack == TakenBack::sourceLinked;
    writeFile(source, gb ? gbHanzi(3 * buffer, 43) : lettersThenFF(6 * buffer, 41));
    const auto chars = std::int32_t(gb ? buffer * 3 / 4 : buffer * 3 / 2);
    std::filesystem::create_directory(out);
    writeFile(out + "/part1.txt", "old one");
    if (c.before) {
        writeFile(part2, *c.before);
    }
    writeFile(temp / "victim.txt", "the bytes of a file the job never wrote");
    Snapshot expected = snapshot(temp.path());
    FolderEvents events(out);

    bool waited = false;
    std::optional<Bytes> left;
    SplitOutcome outcome;
    {
        ReadGate gate(source, [&](int read) {
            if (read == (gb ? 5 : 4)) {
                waited = events.waitFor("part2.txt", IN_CLOSE_WRITE);
                left = c.change(part2, temp / "victim.txt");
                if (gb) {
                    std::filesystem::create_hard_link(source, part4);
                }
            }
            return true;
        });
        if (!gate.watching()) {
            GTEST_SKIP() << "cannot hold the reads of the source (" << gate.whyNot()
                         << "); fanotify needs CAP_SYS_ADMIN";
        }
        outcome = splitIntoParts({u16(source), u16(out), u"1", u"part"}, chars);
    }

    ASSERT_TRUE(waited);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, 1);
    const std::u16string stayed = u"无法把分割文件“" + u16(part2) +
                                  u"”恢复成原来的样子：它已换成了另一个文件，或已被"
                                  u"其他程序改动，为保护其中的内容，没有改动它。";
    EXPECT_EQ(outcome.failureDetail,
              gb ? u"分割文件“" + u16(part4) + u"”就是源文件“" + u16(source) +
                       u"”本身，为保护源文件，没有向它写入任何内容。" + stayed
                 : stayed)
        << toUtf8(outcome.failureDetail);
    if (gb) {
        expected["out/part4.txt"] = expected["source.txt"];
    }
    if (left) {
        expected["out/part2.txt"] = *left;
    } else {
        expected.erase("out/part2.txt");
        EXPECT_TRUE(std::filesystem::is_symlink(part2));
    }
    EXPECT_EQ(differences(expected, snapshot(temp.path())), "");
}

// Writes bytes over what part holds at offset, in place.
void overwrite(const std::string& part, off_t offset, std::string_view bytes)
{
    const int fd = ::open(part.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedPart,
    ::testing::Combine(
        ::testing::Values(ChangedPartCase{"SwappedForALink", "old two",
                                          [](const std::string& part, const std::string& victim) {
                                              std::filesystem::create_symlink(victim,
                                                                              part + ".swap");
                                              std::filesystem::rename(part + ".swap", part);
                                              return std::optional<Bytes>();
                                          }},
                          // The same file and the same length, but not the bytes the job wrote.
                          ChangedPartCase{"RewrittenInPlace", "old two",
                                          [](const std::string& part, const std::string&) {
                                              overwrite(part, 7, "REWRITTEN");
                                              return std::optional(readFile(part));
                                          }},
                          ChangedPartCase{"RewrittenAtItsEnd", "old two",
                                          [](const std::string& part, const std::string&) {
                                              overwrite(part, off_t(readFile(part).size()) - 3,
                                                        "xyz");
                                              return std::optional(readFile(part));
                                          }},
                          // Cutting it back to its earlier length would pad it with zeros.
                          ChangedPartCase{"CutShorterThanItWas", "old two",
                                          [](const std::string& part, const std::string&) {
                                              std::filesystem::resize_file(part, 3);
                                              return std::optional(readFile(part));
                                          }},
                          ChangedPartCase{"AppendedTo", "old two",
                                          [](const std::string& part, const std::string&) {
                                              writeFile(part, readFile(part) +
                                                                  "another program's line\n");
                                              return std::optional(readFile(part));
                                          }},
                          // A part the job made, removed and made again by another program, which
                          // may well get the inode number the job's part had.
                          ChangedPartCase{"MadeAnewByAnotherProgram", std::nullopt,
                                          [](const std::string& part, const std::string&) {
                                              std::filesystem::remove(part);
                                              writeFile(part, "another program's file");
                                              return std::optional<Bytes>("another program's file");
                                          }}),
        ::testing::Values(TakenBack::notUtf8, TakenBack::sourceLinked)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == TakenBack::notUtf8 ? "_NotUtf8" : "_SourceLinked");
    });

} // namespace
} // namespace tarvimo
