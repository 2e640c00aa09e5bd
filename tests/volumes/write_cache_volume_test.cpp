// Whole jobs onto a medium a reader pulls as soon as the job says it is done: write_cache_fs.py,
// a FUSE file system that keeps written bytes in its own memory until the file is fsynced, as a
// USB stick's or a phone's write cache does. Pulling the medium is killing the daemon; what the
// backing folder holds then is what the medium kept. A job that completed must have left every
// part whole there; a sync the medium refuses must fail the job, never complete it.
//
// Mounting needs root: as any other user these tests skip; as root a volume that cannot be
// mounted fails them.

#include "engine.h"
#include "engine_limits.h"
#include "file_failure.h"
#include "reference_cutter.h"
#include "test_files.h"
#include "text_conv.h"
#include "volume_processes.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarvimo {
namespace {

namespace fs = std::filesystem;
using testing::contentOf;
using testing::readFile;
using testing::TempFolder;
using testing::u16;
using testing::writeFile;
using Bytes = std::string;

// write_cache_fs.py over scratch/backing, mounted on scratch/volume with the given options.
class WriteCacheVolume : public testing::FuseVolume {
public:
    WriteCacheVolume(const fs::path& scratch, std::vector<std::string> options)
        : FuseVolume(TARVIMO_WRITE_CACHE_FS, scratch, std::move(options))
    {
    }

    // How many requests of op the daemon has had.
    std::int64_t count(const std::string& op) const { return controlSize(".tarvimo-count=" + op); }

    // The paths (from the volume's root) of the fsyncs the daemon failed, in order.
    std::vector<std::string> failedSyncs() const
    {
        std::vector<std::string> paths;
        const std::string said = contentOf(errPath().string());
        const std::string_view marker = "fsync failed: ";
        for (std::size_t at = said.find(marker); at != std::string::npos;
             at = said.find(marker, at + 1)) {
            const std::size_t begin = at + marker.size();
            paths.push_back(said.substr(begin, said.find('\n', begin) - begin));
        }
        return paths;
    }
};

// Chinese prose in UTF-8, units characters of it, with a Latin word now and then.
Bytes chineseText(std::size_t units)
{
    return testing::repeatedUtf8(u"风起云涌，大史与汪淼走进夜色 Book，\r\n", units);
}

Bytes utf16leText(std::size_t units)
{
    return "\xff\xfe" +
           reference::encode(fromUtf8(chineseText(units)), reference::Encoding::utf16le);
}

// One job: its source (on the tests' own disk), how it is cut, and the files in the output
// folder on the medium before it.
struct JobCase {
    const char* name;
    Bytes source;
    std::int32_t chars;
    std::string base;
    std::map<std::string, Bytes> before; // by name
};

void PrintTo(const JobCase& job, std::ostream* out)
{
    *out << job.name;
}

// Runs the job into root/out, laid out afresh in the backing folder.
SplitOutcome runJob(const JobCase& job, const WriteCacheVolume& volume, const fs::path& scratch,
                    std::stop_token stop = {})
{
    const fs::path out = volume.backing() / "out";
    fs::remove_all(out);
    fs::create_directory(out);
    for (const auto& [name, bytes] : job.before) {
        writeFile((out / name).string(), bytes);
    }
    const std::string source = (scratch / "book.txt").string();
    writeFile(source, job.source);
    return splitIntoParts({u16(source), u16((volume.root() / "out").string()),
                           u16(std::to_string(job.chars)), u16(job.base)},
                          job.chars, std::move(stop));
}

std::string partName(const JobCase& job, std::int64_t k)
{
    return job.base + std::to_string(k) + ".txt";
}

// What of parts 1..count in folder is not as the job should have left it, in words; empty when
// each is whole: its bytes before the job, then the reference cutter's.
std::string brokenParts(const JobCase& job, const fs::path& folder, std::int64_t count)
{
    const reference::Plan plan = reference::plan(job.source, job.chars);
    std::string said;
    for (std::int64_t k = 1; k <= count; ++k) {
        const std::string name = partName(job, k);
        const auto before = job.before.find(name);
        const Bytes expected = (before == job.before.end() ? Bytes() : before->second) +
                               reference::partBytes(job.source, plan, k);
        const Bytes found = contentOf((folder / name).string());
        if (found != expected) {
            said += name + " holds " + std::to_string(found.size()) + " bytes, not the " +
                    std::to_string(expected.size()) + " expected; ";
        }
    }
    return said;
}

template <class Base> class OnWriteCache : public Base {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to mount a FUSE file system";
        }
    }

    // Mounts the medium with write_cache_fs.py's options; a failure to mount fails the test.
    void mount(const std::vector<std::string>& options = {})
    {
        try {
            volume_ = std::make_unique<WriteCacheVolume>(scratch_.path(), options);
        } catch (const std::exception& error) {
            FAIL() << "cannot mount write_cache_fs.py: " << error.what();
        }
    }

    // Declared first, so the volume is taken down before its folder is removed.
    TempFolder scratch_;
    std::unique_ptr<WriteCacheVolume> volume_;
};

// ---------------------------------------------------------------------------------------------
// The medium itself: the tests below prove nothing if it keeps what was never synced.

using Medium = OnWriteCache<::testing::Test>;

// Written through the mount: a file synced, one appended to after its sync, one renamed and one
// cut short unsynced. Pulled, the medium holds only what each sync took.
TEST_F(Medium, KeepsOnlyWhatWasSyncedWhenPulled)
{
    ASSERT_NO_FATAL_FAILURE(mount());
    const fs::path root = volume_->root();
    const auto write = [&](const std::string& name, std::string_view bytes, bool sync) {
        const int fd = ::open((root / name).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_GE(fd, 0) << name;
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())) << name;
        if (sync) {
            EXPECT_EQ(::fsync(fd), 0) << name;
        }
        ::close(fd);
    };
    write("synced.txt", "kept", true);
    write("appended.txt", "kept", true);
    write("appended.txt", " lost", false);
    write("renamed.txt", "lost", false);
    fs::rename(root / "renamed.txt", root / "moved.txt");
    write("cut.txt", "kept whole", true);
    fs::resize_file(root / "cut.txt", 4);
    // What the mount shows is the cache's.
    EXPECT_EQ(readFile((root / "appended.txt").string()), "kept lost");
    EXPECT_EQ(readFile((root / "moved.txt").string()), "lost");
    EXPECT_EQ(fs::file_size(root / "cut.txt"), 4u);
    EXPECT_EQ(volume_->count("fsync"), 3);

    volume_->pull();
    const fs::path backing = volume_->backing();
    EXPECT_EQ(readFile((backing / "synced.txt").string()), "kept");
    EXPECT_EQ(readFile((backing / "appended.txt").string()), "kept");
    EXPECT_EQ(readFile((backing / "moved.txt").string()), "");
    EXPECT_EQ(readFile((backing / "cut.txt").string()), "kept whole");
    EXPECT_EQ(testing::folderNames(backing.string()),
              (std::vector<std::string>{"appended.txt", "cut.txt", "moved.txt", "synced.txt"}));
}

// ---------------------------------------------------------------------------------------------
// Pulled right after completion

class PulledAfterCompletion : public OnWriteCache<::testing::TestWithParam<JobCase>> {};

TEST_P(PulledAfterCompletion, LeavesEveryPartWhole)
{
    const JobCase& job = GetParam();
    ASSERT_NO_FATAL_FAILURE(mount());
    const std::int64_t parts = reference::plan(job.source, job.chars).partCount;

    const SplitOutcome outcome = runJob(job, *volume_, scratch_.path());
    ASSERT_TRUE(outcome.completed) << toUtf8(outcome.failureDetail);
    ASSERT_EQ(outcome.partsWritten, parts);
    EXPECT_TRUE(outcome.madeDurable);
    volume_->pull();

    const fs::path out = volume_->backing() / "out";
    EXPECT_EQ(brokenParts(job, out, parts), "");
    std::size_t files = job.before.size();
    for (std::int64_t k = 1; k <= parts; ++k) {
        files += job.before.contains(partName(job, k)) ? 0 : 1;
    }
    EXPECT_EQ(testing::folderNames(out.string()).size(), files);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, PulledAfterCompletion,
    ::testing::Values(
        // Parts 1 and 2 were there before, and are appended to; a stray file is left alone.
        JobCase{"Gb18030AppendingToTwoParts",
                testing::gbHanzi(2000, 7),
                600,
                "卷",
                {{"卷1.txt", "旧的第一卷\r\n"}, {"卷2.txt", "old two"}, {"notes.txt", "keep"}}},
        JobCase{"Utf8IntoFortyParts", chineseText(40 * 250 - 17), 250, "part", {}},
        JobCase{"Utf16leIntoThreeParts", utf16leText(3 * 1000 - 400), 1000, "p", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A sync the medium refuses

using SyncRefusedEveryWhere = OnWriteCache<::testing::Test>;

const JobCase threeParts{"Utf8ThreeParts", chineseText(290), 100, "part", {{"part2.txt", "old"}}};

struct RefusedSync {
    const char* name;
    std::string failFsync; // write_cache_fs.py's --fail-fsync
};

void PrintTo(const RefusedSync& c, std::ostream* out)
{
    *out << c.name;
}

class SyncRefused : public OnWriteCache<::testing::TestWithParam<RefusedSync>> {};

TEST_P(SyncRefused, FailsTheJobNamingThePartAndTheReason)
{
    ASSERT_NO_FATAL_FAILURE(mount({"--fail-fsync", GetParam().failFsync}));

    const SplitOutcome outcome = runJob(threeParts, *volume_, scratch_.path());

    const std::vector<std::string> failed = volume_->failedSyncs();
    ASSERT_FALSE(failed.empty()) << "the job never synced a part; it said: "
                                 << toUtf8(outcome.failureDetail);
    EXPECT_FALSE(outcome.completed);
    const std::u16string part = u16((volume_->root() / failed.front().substr(1)).string());
    EXPECT_NE(outcome.failureDetail.find(u"“" + part + u"”"), std::u16string::npos)
        << toUtf8(outcome.failureDetail) << " does not name " << toUtf8(part);
    EXPECT_NE(outcome.failureDetail.find(failureReason(EIO)), std::u16string::npos)
        << toUtf8(outcome.failureDetail);
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncRefused,
                         ::testing::Values(RefusedSync{"EveryFsync", "5"},
                                           RefusedSync{"TheFirstFsync", "5:1"},
                                           RefusedSync{"TheSecondFsync", "5:2"},
                                           RefusedSync{"TheThirdFsync", "5:3"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A job of several reading buffers, its sync refused at each part in turn: the parts are synced
// in the order of their numbers, so the K-th sync is part K's. Every job ends, names part K,
// the lowest part not durable, and once the medium is pulled every part below it is whole.
TEST_F(SyncRefusedEveryWhere, NamesTheLowestPartNotDurableAndKeepsEveryOneBelowIt)
{
    const std::size_t units = 3 * readBufferSize / 2;
    const JobCase cut{
        "Utf8SeveralBuffers", chineseText(units), std::int32_t(units / 12) + 1, "part", {}};
    ASSERT_GT(cut.source.size(), 3 * readBufferSize);
    const std::int64_t parts = reference::plan(cut.source, cut.chars).partCount;
    ASSERT_GE(parts, 10);
    for (std::int64_t k = 1; k <= parts; ++k) {
        ASSERT_NO_FATAL_FAILURE(mount({"--fail-fsync", "5:" + std::to_string(k)}));
        const SplitOutcome outcome = runJob(cut, *volume_, scratch_.path());
        const fs::path named = volume_->root() / "out" / partName(cut, k);
        EXPECT_FALSE(outcome.completed) << "sync " << k;
        EXPECT_EQ(outcome.partsWritten, k - 1) << "sync " << k;
        EXPECT_EQ(outcome.failureDetail,
                  fileFailureDetail(FileOperation::syncPart, u16(named.string()), EIO))
            << "sync " << k;
        volume_->pull();
        EXPECT_EQ(brokenParts(cut, volume_->backing() / "out", k - 1), "") << "sync " << k;
        volume_.reset();
    }
}

// A write the medium refuses (it is full), at each write of a job of several buffers in turn,
// while the syncs lag behind: the job fails, and the parts it keeps are durable, so that they
// are whole once the medium is pulled.
TEST_F(SyncRefusedEveryWhere, AFailedWriteLeavesTheKeptPartsWholeOnAPulledMedium)
{
    const std::size_t units = 3 * readBufferSize / 2;
    const JobCase cut{
        "Utf8SeveralBuffers", chineseText(units), std::int32_t(units / 12) + 1, "part", {}};
    ASSERT_NO_FATAL_FAILURE(mount());
    ASSERT_TRUE(runJob(cut, *volume_, scratch_.path()).completed);
    const std::int64_t writes = volume_->count("write");
    volume_.reset();
    ASSERT_GE(writes, 10);
    for (std::int64_t k = 1; k <= writes; ++k) {
        // Syncs slower than the writing, so that the writing is parts ahead when it fails.
        ASSERT_NO_FATAL_FAILURE(
            mount({"--fail-write", "28:" + std::to_string(k), "--fsync-ms", "20"}));
        const SplitOutcome outcome = runJob(cut, *volume_, scratch_.path());
        EXPECT_FALSE(outcome.completed) << "write " << k;
        EXPECT_NE(outcome.failureDetail.find(failureReason(ENOSPC)), std::u16string::npos)
            << "write " << k << ": " << toUtf8(outcome.failureDetail);
        volume_->pull();
        const fs::path out = volume_->backing() / "out";
        EXPECT_EQ(brokenParts(cut, out, outcome.partsWritten), "") << "write " << k;
        EXPECT_EQ(testing::folderNames(out.string()).size(), std::size_t(outcome.partsWritten))
            << "write " << k;
        volume_.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// A stop while the job syncs

using StopWhileSyncing = OnWriteCache<::testing::Test>;

// On a medium whose every sync takes a while, a stop asked as soon as the first sync has come
// ends the job at the next part: at most one more sync, not one for each part left. The parts
// finished before the stop stay whole, and none after them is left.
TEST_F(StopWhileSyncing, EndsTheJobAtTheNextPartAndKeepsTheFinishedOnes)
{
    const JobCase job{"Utf8FortyParts", chineseText(40 * 250), 250, "part", {}};
    ASSERT_NO_FATAL_FAILURE(mount({"--fsync-ms", "50"}));
    const std::int64_t parts = reference::plan(job.source, job.chars).partCount;

    std::stop_source stop;
    std::atomic<bool> jobDone{false};
    std::int64_t syncsAtTheStop = -1;
    std::jthread watcher([&] {
        // Each look at the count waits for the daemon, which answers requests one at a time.
        while (!jobDone.load()) {
            if (const std::int64_t syncs = volume_->count("fsync"); syncs >= 1) {
                syncsAtTheStop = syncs;
                stop.request_stop();
                return;
            }
        }
    });
    const SplitOutcome outcome = runJob(job, *volume_, scratch_.path(), stop.get_token());
    jobDone = true;
    watcher.join();

    ASSERT_GE(syncsAtTheStop, 1) << "the job never synced a part";
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.failureDetail, stoppedDetail(outcome.partsWritten));
    EXPECT_LE(volume_->count("fsync"), syncsAtTheStop + 1) << "of " << parts << " parts";
    const fs::path out = volume_->root() / "out";
    EXPECT_EQ(brokenParts(job, out, outcome.partsWritten), "");
    EXPECT_EQ(testing::folderNames(out.string()).size(), std::size_t(outcome.partsWritten));
}

} // namespace
} // namespace tarvimo
