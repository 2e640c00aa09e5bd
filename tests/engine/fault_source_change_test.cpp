// Real faults under a running job: a source that changes or stops being readable while it is
// read (cut short, grown, removed, replaced by another file, its reads refused), and a source
// changed between the pass that counts it and the one that writes it, which must not make the job
// write more parts than it counted. Each case checks the detail, the parts finished, that every
// file that was there before keeps its bytes (the finished parts only gain their pieces) and that
// the source is as the test left it.

#include "engine.h"
#include "job_snapshot.h"
#include "read_gate.h"
#include "test_files.h"
#include "text_conv.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace tarvimo {
namespace {

using testing::asciiPieces;
using testing::Bytes;
using testing::differences;
using testing::gbHanzi;
using testing::letters;
using testing::MiB;
using testing::readFile;
using testing::ReadGate;
using testing::Snapshot;
using testing::snapshot;
using testing::TempFolder;
using testing::u16;
using testing::withParts;
using testing::writeFile;

std::u16string shrankDetail(const std::string& source, std::size_t expected, std::size_t read)
{
    return u"源文件“" + u16(source) + u"”在读取时变短了：开始时有" + u16(std::to_string(expected)) +
           u"字节，只读到" + u16(std::to_string(read)) + u"字节";
}

// ---------------------------------------------------------------------------------------------
// The source changing under a running job. fanotify holds each read of the source until the
// test has seen it, so the change lands exactly between the job learning the length and the
// job reading the bytes; nothing depends on timing.

// When a change is made: at which read of the source. The reads are made in order by one
// thread, while the parts are written by another, so only the reads tell a moment exactly.
struct When {
    int read = -1;
};

When atRead(int read)
{
    return {read};
}

enum class Change {
    truncate, // cut the source to `size` bytes
    append,   // add `added` at its end
    remove,   // unlink it while the job holds it open
    replace,  // rename another file over it
    refuse,   // refuse this read and every later one (EPERM)
};

struct SourceChangeCase {
    const char* name;
    std::size_t sourceBytes;
    std::int32_t n;
    std::map<int, Bytes> existing; // part number → content before the job
    When when;
    Change change;
    std::size_t size = 0;
    // The outcome: a detail from the source path and the output folder, or none for a job
    // that completes; and the parts finished.
    std::function<std::u16string(const std::string&, const std::string&)> detail;
    int partsWritten = 0;
    // A GB18030 source of double-byte characters, which the job writes as it reads it, instead
    // of letters, which it reads whole first.
    bool hanzi = false;
};

void PrintTo(const SourceChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SourceChange : public ::testing::TestWithParam<SourceChangeCase> {};

TEST_P(SourceChange, EndsTheJobAsTheBytesReadAllow)
{
    const SourceChangeCase& c = GetParam();
    TempFolder temp;
    const std::string source = temp / "source.txt";
    const std::string out = temp / "out";
    const Bytes text = c.hanzi ? gbHanzi(c.sourceBytes / 2, 23) : letters(c.sourceBytes, 23);
    const std::size_t pieceBytes = std::size_t(c.n) * (c.hanzi ? 2 : 1);
    const Bytes added = "KLMNOPQ";
    const Bytes replacement = letters(c.sourceBytes, 29);
    writeFile(source, text);
    writeFile(temp / "replacement.txt", replacement);
    std::filesystem::create_directory(out);
    writeFile(out + "/notes.txt", "keep");
    for (const auto& [k, content] : c.existing) {
        writeFile(out + "/part" + std::to_string(k) + ".txt", content);
    }
    const Snapshot before = snapshot(out);

    bool changed = false;
    std::string changeFailed; // an exception may not leave the thread that answers the reads
    const auto due = [&](int read) { return read == c.when.read; };
    SplitOutcome outcome;
    {
        ReadGate gate(source, [&](int read) {
            if (!changed && due(read)) {
                changed = true;
                std::error_code error;
                switch (c.change) {
                case Change::truncate:
                    std::filesystem::resize_file(source, c.size, error);
                    break;
                case Change::append: {
                    const int fd = ::open(source.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                    if (fd < 0 ||
                        ::write(fd, added.data(), added.size()) != ssize_t(added.size())) {
                        error.assign(errno, std::generic_category());
                    }
                    if (fd >= 0) {
                        ::close(fd);
                    }
                    break;
                }
                case Change::remove:
                    std::filesystem::remove(source, error);
                    break;
                case Change::replace:
                    std::filesystem::rename(temp / "replacement.txt", source, error);
                    break;
                case Change::refuse:
                    break;
                }
                changeFailed = error ? error.message() : "";
            }
            return !(changed && c.change == Change::refuse);
        });
        if (!gate.watching()) {
            GTEST_SKIP() << "cannot hold the reads of the source (" << gate.whyNot()
                         << "); fanotify needs CAP_SYS_ADMIN";
        }
        outcome = splitIntoParts({u16(source), u16(out), u"1", u"part"}, c.n);
    }

    ASSERT_TRUE(changed) << "the job never made the read the change waits for";
    ASSERT_EQ(changeFailed, "");
    const bool completes = !c.detail;
    EXPECT_EQ(outcome.completed, completes);
    EXPECT_EQ(outcome.partsWritten, c.partsWritten);
    EXPECT_EQ(outcome.failureDetail, completes ? u"" : c.detail(source, out))
        << toUtf8(outcome.failureDetail);
    // The job's text is the source as it was when its length was taken.
    EXPECT_EQ(differences(withParts(before, "part", asciiPieces(text, pieceBytes, c.partsWritten)),
                          snapshot(out)),
              "");

    // The job never writes the source: it holds what the change left.
    std::optional<Bytes> sourceLeft = text;
    switch (c.change) {
    case Change::truncate:
        sourceLeft = text.substr(0, c.size);
        break;
    case Change::append:
        sourceLeft = text + added;
        break;
    case Change::remove:
        sourceLeft.reset();
        break;
    case Change::replace:
        sourceLeft = replacement;
        break;
    case Change::refuse:
        break;
    }
    if (sourceLeft) {
        EXPECT_TRUE(readFile(source) == *sourceLeft) << "the source was changed by the job";
    } else {
        EXPECT_FALSE(std::filesystem::exists(source));
    }
}

std::function<std::u16string(const std::string&, const std::string&)> shrank(std::size_t expected,
                                                                             std::size_t read)
{
    return [=](const std::string& source, const std::string&) {
        return shrankDetail(source, expected, read);
    };
}

std::u16string refusedRead(const std::string& source, const std::string&)
{
    return u"无法读取源文件“" + u16(source) + u"”：没有访问权限";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceChange,
    ::testing::Values(
        // Read 0 takes the source's first two bytes, to look for a byte-order mark; the reads
        // after it take 128 KiB each, the first pass over a source of letters writing its
        // parts as it goes. A hanzi source is read once more: read 1 finds it is not UTF-8, and
        // the pass that writes it starts again from read 2.
        SourceChangeCase{"EmptiedBeforeItsFirstRead",
                         10,
                         3,
                         {},
                         atRead(0),
                         Change::truncate,
                         0,
                         shrank(10, 0),
                         0},
        SourceChangeCase{"EmptiedBeforeItsFirstBuffer",
                         10,
                         3,
                         {},
                         atRead(1),
                         Change::truncate,
                         0,
                         shrank(10, 0),
                         0},
        // One byte short by the last buffer: the part open then is undone, the nine parts
        // finished before it stay.
        SourceChangeCase{"ShortenedWhileWrittenAsRead",
                         MiB,
                         100'000,
                         {},
                         atRead(1),
                         Change::truncate,
                         MiB - 1,
                         shrank(MiB, MiB - 1),
                         9},
        // Short by the second buffer: part 1 ended in the first and stays; part 2 goes back
        // to what it held.
        SourceChangeCase{"ShortenedAfterThePartBeforeIt",
                         MiB,
                         100'000,
                         {{2, "old two"}},
                         atRead(2),
                         Change::truncate,
                         150'000,
                         shrank(MiB, 150'000),
                         1},
        // Parts of hanzi end every 200,000 bytes; the last buffer comes 2 bytes short.
        SourceChangeCase{"ShortenedWhileWrittenAsReadAsGb18030",
                         MiB,
                         100'000,
                         {{5, "old five"}},
                         atRead(3),
                         Change::truncate,
                         MiB - 2,
                         shrank(MiB, MiB - 2),
                         4,
                         true},
        // Part 1 holds its old bytes and the first buffer's when the second read is refused.
        SourceChangeCase{"ReadRefusedWhileWrittenAsRead",
                         MiB,
                         100'000,
                         {{1, "old one"}},
                         atRead(3),
                         Change::refuse,
                         0,
                         refusedRead,
                         0,
                         true},
        SourceChangeCase{"GrowsBeforeItsFirstRead", 10, 3, {}, atRead(0), Change::append, 0, {}, 4},
        // The job reads through the descriptor it opened, whatever becomes of the name.
        SourceChangeCase{"RemovedWhileOpen", 10, 3, {}, atRead(1), Change::remove, 0, {}, 4},
        SourceChangeCase{"ReplacedWhileOpen",
                         3 * MiB,
                         std::int32_t(MiB),
                         {},
                         atRead(2),
                         Change::replace,
                         0,
                         {},
                         3},
        SourceChangeCase{
            "ReadRefusedAtTheStart", 10, 3, {}, atRead(0), Change::refuse, 0, refusedRead, 0},
        SourceChangeCase{"ReadRefusedAfterThePartBeforeIt",
                         MiB,
                         100'000,
                         {{2, "old two"}},
                         atRead(2),
                         Change::refuse,
                         0,
                         refusedRead,
                         1}),
    [](const auto& info) { return std::string(info.param.name); });

// A source changed between the pass that counts it and the one that writes it can come out
// with more parts than were counted and checked; the job writes none past the count. Here part
// 5 is the source itself: counted by its hanzi the text makes 3 parts, but the letters it holds
// by the time it is written would make 5.
TEST(PartLimit, TheWritingPassStopsAtThePartsCounted)
{
    TempFolder temp;
    const std::string out = temp / "out";
    std::filesystem::create_directory(out);
    const std::string source = out + "/part5.txt";
    writeFile(source, gbHanzi(10, 43));
    const Bytes later = letters(20, 43);

    std::string changeFailed = "the write pass never read the source";
    SplitOutcome outcome;
    {
        // Read 1 finds the hanzi are not UTF-8, read 2 counts them as GB18030, read 3 writes.
        ReadGate gate(source, [&](int read) {
            if (read == 3) {
                const int fd = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
                changeFailed =
                    fd >= 0 && ::pwrite(fd, later.data(), later.size(), 0) == ssize_t(later.size())
                        ? ""
                        : std::strerror(errno);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
            return true;
        });
        if (!gate.watching()) {
            GTEST_SKIP() << "cannot hold the reads of the source (" << gate.whyNot()
                         << "); fanotify needs CAP_SYS_ADMIN";
        }
        outcome = splitIntoParts({u16(source), u16(out), u"1", u"part"}, 4);
    }

    ASSERT_EQ(changeFailed, "");
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, 3);
    EXPECT_EQ(outcome.failureDetail, u"源文件“" + u16(source) +
                                         u"”在分割时被改动了：它的文字比开始时算出的多，超过了3份，"
                                         u"多出的部分没有写入")
        << toUtf8(outcome.failureDetail);
    EXPECT_EQ(differences(Snapshot{{"part1.txt", later.substr(0, 4) + "\r\n"},
                                   {"part2.txt", later.substr(4, 4) + "\r\n"},
                                   {"part3.txt", later.substr(8, 4) + "\r\n"},
                                   {"part5.txt", later}},
                          snapshot(out)),
              "");
}

} // namespace
} // namespace tarvimo
