// Real faults under a running job: an exception, as an allocation that fails would throw, in the
// reading loop while a part is half written or while many small parts are handed over, and on
// the writing thread while a part is written. Each case checks the detail, the parts finished
// and that every file that was there before keeps its bytes (the part in progress goes back).

#include "engine.h"
#include "fault_hooks.h"
#include "folder_events.h"
#include "job_snapshot.h"
#include "reference_cutter.h"
#include "test_files.h"
#include "text_conv.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <sys/inotify.h>
#include <vector>

namespace tarvimo {
namespace {

using testing::asciiPieces;
using testing::beforeEachPread;
using testing::beforeEachPwritev;
using testing::buffer;
using testing::Bytes;
using testing::differences;
using testing::FolderEvents;
using testing::letters;
using testing::Snapshot;
using testing::snapshot;
using testing::TempFolder;
using testing::u16;
using testing::withParts;
using testing::writeFile;

// An exception in the reading loop while the writer's thread holds part 3 open, half written
// (thrown before the fifth buffer is read, once part 3 has its first buffer's bytes): the job
// ends as a failure in Chinese, the thread is waited for, part 3 goes back as it was and parts
// 1 and 2 stay.
TEST(Exception, InTheReadingLoopEndsTheJobAndPutsTheOpenPartBack)
{
    TempFolder temp;
    const std::string source = temp / "source.txt";
    const std::string out = temp / "out";
    const Bytes text = letters(6 * buffer, 53);
    const auto n = std::int32_t(buffer * 3 / 2);
    writeFile(source, text);
    std::filesystem::create_directory(out);
    writeFile(out + "/part3.txt", "old three");
    Snapshot expected = snapshot(temp.path());
    const std::vector<Bytes> parts = reference::partFiles(text, n);
    expected["out/part1.txt"] += parts[0];
    expected["out/part2.txt"] += parts[1];
    FolderEvents events(out);

    // Read 0 takes the first two bytes, read k ≥ 1 the k-th buffer.
    int reads = 0;
    bool waited = false;
    beforeEachPread = [&] {
        if (reads++ == 5) {
            waited = events.waitFor("part3.txt", IN_MODIFY);
            throw std::bad_alloc();
        }
    };
    const SplitOutcome outcome = splitIntoParts({u16(source), u16(out), u"1", u"part"}, n);
    beforeEachPread = nullptr;

    ASSERT_TRUE(waited);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, 2);
    EXPECT_EQ(outcome.failureDetail, u"内存不足，分割无法继续") << toUtf8(outcome.failureDetail);
    EXPECT_EQ(differences(expected, snapshot(temp.path())), "");
}

// The same exception when the parts are small, many to a buffer: the stretch handed over before
// the throw is written to its end, so parts 1 to 131 (every part whose bytes were all read) are
// whole, and part 132, begun in it, goes back.
TEST(Exception, InTheReadingLoopFinishesThePartsHandedOverWhenPartsAreSmall)
{
    TempFolder temp;
    const std::string source = temp / "source.txt";
    const std::string out = temp / "out";
    const Bytes text = letters(6 * buffer, 61);
    const std::int32_t n = 1000;
    const int whole = int(buffer / std::size_t(n));
    writeFile(source, text);
    std::filesystem::create_directory(out);
    const Snapshot expected =
        withParts(snapshot(temp.path()), "out/part", asciiPieces(text, std::size_t(n), whole));

    // Read 0 takes the first two bytes, read 1 the first buffer; read 2 throws.
    int reads = 0;
    beforeEachPread = [&] {
        if (reads++ == 2) {
            throw std::bad_alloc();
        }
    };
    const SplitOutcome outcome = splitIntoParts({u16(source), u16(out), u"1", u"part"}, n);
    beforeEachPread = nullptr;

    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, whole);
    EXPECT_EQ(outcome.failureDetail, u"内存不足，分割无法继续") << toUtf8(outcome.failureDetail);
    EXPECT_EQ(differences(expected, snapshot(temp.path())), "");
}

// An exception while a part is written, on the writing thread: the job ends as a failure in
// Chinese, the parts before it stay whole and no later one is begun.
struct WriteExceptionCase {
    const char* name;
    int throwingPart;
};

class ExceptionWhileWriting : public ::testing::TestWithParam<WriteExceptionCase> {};

TEST_P(ExceptionWhileWriting, KeepsThePartsBeforeItAndPutsBackEveryLaterOne)
{
    const WriteExceptionCase& c = GetParam();
    TempFolder temp;
    const std::string source = temp / "source.txt";
    const std::string out = temp / "out";
    const Bytes text = letters(4 * buffer, 67);
    const std::int32_t n = 1000;
    writeFile(source, text);
    std::filesystem::create_directory(out);
    const Snapshot expected = withParts(snapshot(temp.path()), "out/part",
                                        asciiPieces(text, std::size_t(n), c.throwingPart - 1));
    const std::string throwing = out + "/part" + std::to_string(c.throwingPart) + ".txt";

    beforeEachPwritev = [&](const std::string& path) {
        if (path == throwing) {
            throw std::bad_alloc();
        }
    };
    const SplitOutcome outcome = splitIntoParts({u16(source), u16(out), u"1", u"part"}, n);
    beforeEachPwritev = nullptr;

    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, c.throwingPart - 1);
    EXPECT_EQ(outcome.failureDetail, u"内存不足，分割无法继续") << toUtf8(outcome.failureDetail);
    EXPECT_EQ(differences(expected, snapshot(temp.path())), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ExceptionWhileWriting,
                         ::testing::Values(WriteExceptionCase{"FirstPart", 1},
                                           WriteExceptionCase{"SecondPart", 2},
                                           WriteExceptionCase{"ThirdPart", 3},
                                           WriteExceptionCase{"TenthPart", 10}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvimo
