// The flusher against real files: which descriptors it syncs, in which order, what the writing
// side may hand over before it must wait, and what a failed sync or a stop leaves.

#include "engine.h"
#include "engine_limits.h"
#include "file_failure.h"
#include "part_flusher.h"
#include "posix_file.h"
#include "test_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Every fsync of the test program goes through this definition, which stands in for the C
// library's: it notes the path of the descriptor synced, in order, and lets a test hold a sync
// or answer it with an errno of its choosing. The hook is set only while no flusher runs.
namespace {
std::function<int(const std::string&)> beforeSync;
std::mutex syncedLock;
std::vector<std::string> synced;
std::atomic<int> syncsUnderWay = 0;

std::string pathOf(int fd)
{
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
    return size > 0 ? std::string(target, std::size_t(size)) : std::string();
}
} // namespace

extern "C" int fsync(int fd)
{
    ++syncsUnderWay;
    const std::string path = pathOf(fd);
    const int answer = beforeSync ? beforeSync(path) : 0;
    {
        const std::lock_guard lock(syncedLock);
        synced.push_back(path);
    }
    int result = -1;
    if (answer != 0) {
        errno = answer;
    } else {
        result = int(::syscall(SYS_fsync, fd));
    }
    --syncsUnderWay;
    return result;
}

namespace tarvimo {
namespace {

using testing::TempFolder;
using testing::u16;
using testing::writeFile;

std::vector<std::string> syncedSoFar()
{
    const std::lock_guard lock(syncedLock);
    return synced;
}

std::size_t openDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Waits, without a clock, until done says so.
void waitUntil(const std::function<bool()>& done)
{
    while (!done()) {
        std::this_thread::yield();
    }
}

// A folder of parts the job has just written, each open for writing as the job holds it.
class PartsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        synced.clear();
        descriptorsBefore_ = openDescriptors();
        folder_.reset(::open(folderPath().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(folder_.get(), 0);
    }
    void TearDown() override
    {
        beforeSync = nullptr;
        folder_.reset(-1);
        // Every descriptor handed over was closed.
        EXPECT_EQ(openDescriptors(), descriptorsBefore_);
    }

    std::string folderPath() const { return temp_.path().string(); }
    std::string partPath(const std::string& name) const { return temp_ / (name + ".txt"); }

    Descriptor part(const std::string& name, std::size_t bytes = 10)
    {
        writeFile(partPath(name), std::string(bytes, 'x'));
        return Descriptor(::open(partPath(name).c_str(), O_WRONLY | O_CLOEXEC));
    }

    int folder() const { return folder_.get(); }

    TempFolder temp_;
    Descriptor folder_;
    std::size_t descriptorsBefore_ = 0;
};

using PartFlusherTest = PartsFixture;

TEST_F(PartFlusherTest, SyncsEachPartInOrderThenTheFolderOnce)
{
    SplitProgress progress;
    std::vector<std::string> expected;
    {
        PartFlusher flusher(folder(), u16(folderPath()), {}, &progress);
        for (int k = 1; k <= 5; ++k) {
            const std::string name = std::to_string(k);
            EXPECT_TRUE(flusher.add(part(name, 100 * k), u16(partPath(name)), 1000 * k, 100 * k));
            expected.push_back(partPath(name));
        }
        EXPECT_EQ(flusher.complete(), std::nullopt);
        EXPECT_FALSE(flusher.failed());
        expected.push_back(folderPath());
        EXPECT_EQ(syncedSoFar(), expected);
        EXPECT_EQ(progress.done.load(), 1000 + 2000 + 3000 + 4000 + 5000);
    }
}

// Parts created at the end of links into other folders: each such folder's list of names is
// synced once (by a path from the parts' folder, or an absolute one), before the parts' folder;
// a refusal there names that folder as the user reaches it.
TEST_F(PartFlusherTest, SyncsTheFoldersOfPartsCreatedThroughLinksOnce)
{
    std::filesystem::create_directory(temp_ / "sub");
    const TempFolder elsewhere;
    for (const bool refused : {false, true}) {
        synced.clear();
        beforeSync = [&](const std::string& path) {
            return refused && path == elsewhere.path().string() ? EIO : 0;
        };
        PartFlusher flusher(folder(), u16(folderPath()), {}, nullptr);
        EXPECT_TRUE(flusher.add(part("1"), u16(partPath("1")), 5, 10, "sub"));
        EXPECT_TRUE(flusher.add(part("2"), u16(partPath("2")), 5, 10, "sub"));
        EXPECT_TRUE(flusher.add(part("3"), u16(partPath("3")), 5, 10, elsewhere.path().string()));
        EXPECT_TRUE(flusher.add(part("4"), u16(partPath("4")), 5, 10));
        if (refused) {
            EXPECT_EQ(flusher.complete(), fileFailureDetail(FileOperation::syncFolder,
                                                            u16(elsewhere.path().string()), EIO));
            continue;
        }
        EXPECT_EQ(flusher.complete(), std::nullopt);
        EXPECT_EQ(syncedSoFar(), (std::vector<std::string>{
                                     partPath("1"), partPath("2"), partPath("3"), partPath("4"),
                                     temp_ / "sub", elsewhere.path().string(), folderPath()}));
    }
}

TEST_F(PartFlusherTest, SyncsNothingWhenHandedNothing)
{
    PartFlusher flusher(folder(), u16(folderPath()), {}, nullptr);
    EXPECT_EQ(flusher.complete(), std::nullopt);
    EXPECT_TRUE(syncedSoFar().empty());
}

// The bound is exact: with the first sync held, every part that keeps the parts and bytes
// handed over and not yet durable within flushAheadParts and flushAheadBytes goes in at once, and
// the first that would pass them waits until one becomes durable. A part larger than the bytes
// bound goes alone: only once nothing is ahead of it, and nothing joins it.
TEST_F(PartFlusherTest, AddWaitsExactlyWhenTheNextPartWouldPassTheBound)
{
    struct Case {
        const char* what;
        std::vector<std::int64_t> partBytes; // the last one waits
    };
    const std::int64_t half = flushAheadBytes / 2;
    const Case cases[] = {
        {"parts", std::vector<std::int64_t>(std::size_t(flushAheadParts) + 1, 1)},
        {"bytes, to the byte", {half, flushAheadBytes - half, 1}},
        {"bytes", {half + 1, half}},
        {"a large part after a small one", {1, flushAheadBytes + 1}},
        {"a part after a large one", {flushAheadBytes + 1, 1}},
    };
    for (const Case& c : cases) {
        synced.clear();
        std::atomic<bool> held = false;
        std::atomic<bool> release = false;
        beforeSync = [&](const std::string&) {
            if (!held.exchange(true)) {
                waitUntil([&] { return release.load(); });
            }
            return 0;
        };
        const auto parts = int(c.partBytes.size());
        {
            PartFlusher flusher(folder(), u16(folderPath()), {}, nullptr);
            std::atomic<int> returned = 0;
            std::thread writer([&] {
                for (int k = 1; k <= parts; ++k) {
                    const std::string name = std::to_string(k);
                    EXPECT_TRUE(flusher.add(part(name), u16(partPath(name)), 1,
                                            c.partBytes[std::size_t(k - 1)]));
                    ++returned;
                }
            });
            waitUntil([&] { return flusher.waitingAdds() == 1 || returned == parts; });
            EXPECT_EQ(flusher.waitingAdds(), 1) << c.what;
            EXPECT_EQ(returned, parts - 1) << c.what;
            EXPECT_TRUE(syncedSoFar().empty()) << c.what;
            release = true;
            writer.join();
            EXPECT_EQ(flusher.complete(), std::nullopt) << c.what;
            EXPECT_EQ(syncedSoFar().size(), std::size_t(parts) + 1) << c.what;
        }
        beforeSync = nullptr;
    }
}

// A stop while a part is being synced ends the syncing at once: the sync under way finishes,
// no later part is synced, and the parts made durable are counted.
TEST_F(PartFlusherTest, StopDuringSyncingEndsItAtOnce)
{
    std::stop_source stop;
    std::atomic<bool> entered = false;
    beforeSync = [&](const std::string&) {
        entered = true;
        waitUntil([&] { return stop.stop_requested(); });
        return 0;
    };
    SplitProgress progress;
    PartFlusher flusher(folder(), u16(folderPath()), stop.get_token(), &progress);
    for (int k = 1; k <= 3; ++k) {
        const std::string name = std::to_string(k);
        EXPECT_TRUE(flusher.add(part(name), u16(partPath(name)), 7, 10));
    }
    waitUntil([&] { return entered.load(); });
    stop.request_stop();
    EXPECT_EQ(flusher.complete(), stoppedDetail(1));
    EXPECT_EQ(syncsUnderWay, 0);
    EXPECT_EQ(syncedSoFar(), std::vector<std::string>{partPath("1")});
    EXPECT_EQ(progress.done.load(), 7);
    EXPECT_FALSE(flusher.add(part("4"), u16(partPath("4")), 7, 10));
}

// A part that cannot be made durable ends the pass: the detail names it, no later part is
// synced, and only the parts before it count as done.
TEST_F(PartFlusherTest, FailedSyncNamesThePartAndEndsThePass)
{
    struct Case {
        const char* what;
        bool pipe; // a pipe's fsync answers EINVAL
        int errorNumber;
    };
    const Case cases[] = {
        {"pipe", true, EINVAL},
        {"pulled stick", false, EIO},
        {"full card", false, ENOSPC},
    };
    for (const Case& c : cases) {
        synced.clear();
        const std::string failing = partPath("2");
        if (!c.pipe) {
            beforeSync = [&](const std::string& path) {
                return path == failing ? c.errorNumber : 0;
            };
        }
        SplitProgress progress;
        {
            PartFlusher flusher(folder(), u16(folderPath()), {}, &progress);
            EXPECT_TRUE(flusher.add(part("1"), u16(partPath("1")), 5, 10)) << c.what;
            Descriptor second = part("2");
            int ends[2] = {-1, -1};
            if (c.pipe) {
                ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
                ::close(ends[0]);
                second.reset(ends[1]);
            }
            flusher.add(std::move(second), u16(failing), 5, 10);
            waitUntil([&] { return flusher.failed(); });
            EXPECT_FALSE(flusher.add(part("3"), u16(partPath("3")), 5, 10)) << c.what;
            EXPECT_EQ(flusher.complete(),
                      fileFailureDetail(FileOperation::syncPart, u16(failing), c.errorNumber))
                << c.what;
            EXPECT_EQ(syncedSoFar().size(), 2u) << c.what;
            EXPECT_EQ(syncedSoFar().front(), partPath("1")) << c.what;
            EXPECT_EQ(progress.done.load(), 5) << c.what;
        }
        beforeSync = nullptr;
    }
}

TEST_F(PartFlusherTest, FolderSyncFailureNamesTheFolder)
{
    struct Case {
        const char* what;
        bool folderIsFile;
        int folderAnswer;
        std::optional<int> errorNumber;
    };
    const Case cases[] = {
        {"folder descriptor is a file", true, 0, ENOTDIR},
        {"pulled stick", false, EIO, EIO},
        {"file system that cannot sync a folder", false, EINVAL, std::nullopt},
    };
    for (const Case& c : cases) {
        synced.clear();
        beforeSync = [&](const std::string& path) {
            return path == folderPath() ? c.folderAnswer : 0;
        };
        const Descriptor file(
            c.folderIsFile ? ::open(partPath("1").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)
                           : -1);
        {
            PartFlusher flusher(c.folderIsFile ? file.get() : folder(), u"/媒体/U盘", {}, nullptr);
            EXPECT_TRUE(flusher.add(part("1"), u16(partPath("1")), 5, 10)) << c.what;
            const std::optional<std::u16string> expected =
                c.errorNumber ? std::optional(fileFailureDetail(FileOperation::syncFolder,
                                                                u"/媒体/U盘", *c.errorNumber))
                              : std::nullopt;
            EXPECT_EQ(flusher.complete(), expected) << c.what;
        }
        beforeSync = nullptr;
    }
}

TEST_F(PartFlusherTest, WithoutAFolderSyncsOnlyTheParts)
{
    PartFlusher flusher(-1, u16(folderPath()), {}, nullptr);
    EXPECT_TRUE(flusher.add(part("1"), u16(partPath("1")), 5, 10));
    EXPECT_EQ(flusher.complete(), std::nullopt);
    EXPECT_EQ(syncedSoFar(), std::vector<std::string>{partPath("1")});
}

// Destroyed before finish (the job ended otherwise), the flusher closes what it holds.
TEST_F(PartFlusherTest, DestroyedEarlyLeavesNoDescriptorOpen)
{
    PartFlusher flusher(folder(), u16(folderPath()), {}, nullptr);
    for (int k = 1; k <= 3; ++k) {
        const std::string name = std::to_string(k);
        EXPECT_TRUE(flusher.add(part(name), u16(partPath(name)), 5, 10));
    }
}

// Two writing threads hand parts over at once, past the bound: each part is synced once, each
// thread's in the order it handed them over, and progress reaches the sum.
TEST_F(PartFlusherTest, TwoThreadsAddAtOnce)
{
    const int perThread = 3 * flushAheadParts;
    SplitProgress progress;
    {
        PartFlusher flusher(folder(), u16(folderPath()), {}, &progress);
        const auto writer = [&](const std::string& prefix) {
            for (int k = 1; k <= perThread; ++k) {
                const std::string name = prefix + std::to_string(k);
                EXPECT_TRUE(flusher.add(part(name), u16(partPath(name)), k, 10));
            }
        };
        std::thread first(writer, "a");
        std::thread second(writer, "b");
        first.join();
        second.join();
        EXPECT_EQ(flusher.complete(), std::nullopt);
    }
    const std::vector<std::string> all = syncedSoFar();
    ASSERT_EQ(all.size(), std::size_t(2 * perThread) + 1);
    EXPECT_EQ(all.back(), folderPath());
    for (const std::string prefix : {"a", "b"}) {
        std::vector<std::string> ofThread;
        std::copy_if(all.begin(), all.end(), std::back_inserter(ofThread),
                     [&](const std::string& path) { return path.starts_with(temp_ / prefix); });
        std::vector<std::string> expected;
        for (int k = 1; k <= perThread; ++k) {
            expected.push_back(partPath(prefix + std::to_string(k)));
        }
        EXPECT_EQ(ofThread, expected) << prefix;
    }
    EXPECT_EQ(progress.done.load(), 2 * (perThread * (perThread + 1) / 2));
}

} // namespace
} // namespace tarvimo
