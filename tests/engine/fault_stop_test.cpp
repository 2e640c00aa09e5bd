// Real faults under a running job: the user stopping it, before it begins, at a part boundary,
// inside a new or an old part, while the source is cut as UTF-8, counted as GB18030 or found not
// to be UTF-8, and while the writer opens a part. Each case checks the detail, the parts kept,
// that the part in progress goes back as it was and that every other file keeps its bytes.

#include "engine.h"
#include "folder_events.h"
#include "job_snapshot.h"
#include "read_gate.h"
#include "reference_cutter.h"
#include "test_files.h"
#include "text_conv.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <utility>
#include <vector>

namespace tarvimo {
namespace {

using testing::buffer;
using testing::Bytes;
using testing::differences;
using testing::FolderEvents;
using testing::gbHanzi;
using testing::letters;
using testing::ReadGate;
using testing::Snapshot;
using testing::snapshot;
using testing::TempFolder;
using testing::u16;
using testing::writeFile;

// ---------------------------------------------------------------------------------------------
// A job asked to stop. The stop is asked for while the job's read of a given source buffer is
// held, once the writer has done a given thing to a part (inotify tells when), so the parts
// that stay are known exactly whatever the threads' pace.

enum class StopSource {
    letters,           // UTF-8, written while it is read
    lettersThenFF,     // UTF-8 but for its last byte: the job first cuts it as UTF-8
    hanziCountedFirst, // GB18030 that may pass the part limit by its bytes: counted first
};

struct StopCase {
    const char* name;
    StopSource kind;
    std::size_t sourceBytes;
    std::int32_t n;
    std::map<int, Bytes> existing; // part number → content before the job
    int stopAtRead;                // -1: before the job begins
    // Asks for the stop only once this has happened to this part, when set.
    std::optional<std::pair<int, std::uint32_t>> after;
    int partsWritten;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class Stop : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stop, KeepsTheFinishedPartsAndPutsTheOneInProgressBack)
{
    const StopCase& c = GetParam();
    TempFolder temp;
    const std::string source = temp / "source.txt";
    const std::string out = temp / "out";
    Bytes text = c.kind == StopSource::hanziCountedFirst ? gbHanzi(c.sourceBytes / 2, 31)
                                                         : letters(c.sourceBytes, 31);
    if (c.kind == StopSource::lettersThenFF) {
        text.back() = '\xFF';
    }
    writeFile(source, text);
    std::filesystem::create_directory(out);
    for (const auto& [k, content] : c.existing) {
        writeFile(out + "/part" + std::to_string(k) + ".txt", content);
    }
    const Snapshot before = snapshot(temp.path());
    FolderEvents events(out);

    std::stop_source stop;
    if (c.stopAtRead < 0) {
        stop.request_stop();
    }
    int reads = 0;
    bool waited = true;
    SplitOutcome outcome;
    {
        ReadGate gate(source, [&](int read) {
            reads = read + 1;
            if (read == c.stopAtRead) {
                if (c.after) {
                    waited = events.waitFor("part" + std::to_string(c.after->first) + ".txt",
                                            c.after->second);
                }
                stop.request_stop();
            }
            return true;
        });
        if (!gate.watching()) {
            GTEST_SKIP() << "cannot hold the reads of the source (" << gate.whyNot()
                         << "); fanotify needs CAP_SYS_ADMIN";
        }
        outcome = splitIntoParts({u16(source), u16(out), u"1", u"part"}, c.n, stop.get_token());
    }

    ASSERT_TRUE(waited) << "the job never did what the stop waits for";
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, c.partsWritten);
    EXPECT_EQ(outcome.failureDetail, c.partsWritten == 0
                                         ? std::u16string(u"分割已停止，没有留下写完的分割文件")
                                         : u"分割已停止，前" + u16(std::to_string(c.partsWritten)) +
                                               u"份分割文件已经写完并保留")
        << toUtf8(outcome.failureDetail);
    // The job reads nothing past the buffer it was reading when asked to stop: a source that
    // is not UTF-8 after all is not read again as GB18030.
    EXPECT_EQ(reads, c.stopAtRead + 1);
    Snapshot expected = before;
    const std::vector<Bytes> parts = reference::partFiles(text, c.n);
    for (int k = 1; k <= c.partsWritten; ++k) {
        expected["out/part" + std::to_string(k) + ".txt"] += parts[std::size_t(k - 1)];
    }
    EXPECT_EQ(differences(expected, snapshot(temp.path())), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stop,
    ::testing::Values(
        StopCase{"BeforeTheJobBegins", StopSource::letters, 10, 3, {}, -1, {}, 0},
        // Read 0 takes the first two bytes, read k ≥ 1 the k-th buffer. Parts of one and a half
        // buffers: part 2 ends with the third buffer, part 3 spans the fourth and fifth.
        StopCase{"AtAPartBoundary",
                 StopSource::letters,
                 6 * buffer,
                 std::int32_t(buffer * 3 / 2),
                 {{3, "old three"}},
                 4,
                 std::pair{2, std::uint32_t{IN_CLOSE_WRITE}},
                 2},
        StopCase{"InsideANewPart",
                 StopSource::letters,
                 6 * buffer,
                 std::int32_t(buffer * 3 / 2),
                 {},
                 5,
                 std::pair{3, std::uint32_t{IN_MODIFY}},
                 2},
        StopCase{"InsideAnOldPart",
                 StopSource::letters,
                 6 * buffer,
                 std::int32_t(buffer * 3 / 2),
                 {{1, "old one"}, {3, "old three"}},
                 5,
                 std::pair{3, std::uint32_t{IN_MODIFY}},
                 2},
        // Part 2 cannot end before the third buffer is read, whatever the writer did with
        // the second.
        StopCase{"WhileCuttingAsUtf8",
                 StopSource::lettersThenFF,
                 6 * buffer,
                 std::int32_t(buffer * 3 / 2),
                 {},
                 3,
                 std::pair{1, std::uint32_t{IN_CLOSE_WRITE}},
                 1},
        // Asked to stop as the last buffer shows the source is not UTF-8: the parts cut as
        // UTF-8 go back, finished or not, and it is not cut again.
        StopCase{"AsTheSourceProvesNotUtf8",
                 StopSource::lettersThenFF,
                 6 * buffer,
                 std::int32_t(buffer * 3 / 2),
                 {{1, "old one"}},
                 6,
                 {},
                 0},
        // Read 1 finds the hanzi are not UTF-8; the count as GB18030 begins with read 2.
        StopCase{"WhileCounting",
                 StopSource::hanziCountedFirst,
                 4 * buffer,
                 10,
                 {{1, "old one"}},
                 3,
                 {},
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The writer looks at the stop before every piece, not only when the reading side passes it on:
// asked to stop while it opens part 10 (its open held), it finishes that piece and writes
// nothing more, though the stretches already handed to it hold hundreds of whole parts after
// it, and the reading side may have read the source to its end.
TEST(StopWhileWriting, EndsBeforeTheNextPiece)
{
    TempFolder temp;
    const std::string source = temp / "source.txt";
    const std::string out = temp / "out";
    const Bytes text = letters(4 * buffer, 59);
    const std::int32_t n = 1000;
    writeFile(source, text);
    std::filesystem::create_directory(out);
    const std::string tenth = out + "/part10.txt";

    std::stop_source stop;
    SplitOutcome outcome;
    {
        ReadGate gate(out, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, [&](int, const std::string& file) {
            if (file == tenth) {
                stop.request_stop();
            }
            return true;
        });
        if (!gate.watching()) {
            GTEST_SKIP() << "cannot hold the opens of the parts (" << gate.whyNot()
                         << "); fanotify needs CAP_SYS_ADMIN";
        }
        outcome = splitIntoParts({u16(source), u16(out), u"1", u"part"}, n, stop.get_token());
    }

    // Part 10 takes its one piece, which began before the stop, and no later part is begun.
    EXPECT_FALSE(outcome.completed);
    const int kept = 10;
    EXPECT_EQ(outcome.partsWritten, kept);
    EXPECT_EQ(outcome.failureDetail,
              u"分割已停止，前" + u16(std::to_string(kept)) + u"份分割文件已经写完并保留")
        << toUtf8(outcome.failureDetail);
    Snapshot expected;
    const std::vector<Bytes> parts = reference::partFiles(text, n);
    for (int k = 1; k <= kept; ++k) {
        expected["part" + std::to_string(k) + ".txt"] = parts[std::size_t(k - 1)];
    }
    EXPECT_EQ(differences(expected, snapshot(out)), "");
}

} // namespace
} // namespace tarvimo
