// Faults a job would meet only on some file systems and disks, from how it opens and syncs its
// files: a source or a part read or written with O_NONBLOCK, which a file system may answer with
// EAGAIN, and parts on a disk inside the machine synced, which costs the disk its speed. Each
// case checks that the job completes and what the system was asked.

#include "engine.h"
#include "engine_limits.h"
#include "fault_hooks.h"
#include "job_snapshot.h"
#include "pullable_medium.h"
#include "read_gate.h"
#include "test_files.h"
#include "text_conv.h"

#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <system_error>
#include <unistd.h>

namespace tarvimo {
namespace {

using testing::Bytes;
using testing::letters;
using testing::readFile;
using testing::ReadGate;
using testing::syncRequests;
using testing::TempFolder;
using testing::u16;
using testing::watchWrites;
using testing::writeFile;
using testing::writeFlags;
using testing::writeFlagsLock;

// The source is opened without blocking, for fear of a FIFO; once it is known to be a file the
// job reads it as any file, since a file system may answer a read without blocking with EAGAIN.
TEST(SourceFile, IsReadWithoutONonblock)
{
    TempFolder temp;
    const std::string source = temp / "source.txt";
    writeFile(source, "ABCDEFG");
    std::string flags;
    SplitOutcome outcome;
    {
        ReadGate gate(source, [&](int) {
            // Every descriptor of this process open on the source, the job's among them.
            for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
                std::error_code error;
                if (std::filesystem::read_symlink(entry.path(), error).string() != source) {
                    continue;
                }
                const Bytes info =
                    readFile("/proc/self/fdinfo/" + entry.path().filename().string());
                const std::size_t at = info.find("flags:");
                flags += info.substr(at, info.find('\n', at) - at) + "\n";
                if (std::stoul(info.substr(at + 6), nullptr, 8) & O_NONBLOCK) {
                    flags += "O_NONBLOCK on descriptor " + entry.path().filename().string() + "\n";
                }
            }
            return true;
        });
        if (!gate.watching()) {
            GTEST_SKIP() << "cannot hold the reads of the source (" << gate.whyNot()
                         << "); fanotify needs CAP_SYS_ADMIN";
        }
        outcome = splitIntoParts({u16(source), u16(temp.path().string()), u"1", u"part"}, 3);
    }
    EXPECT_TRUE(outcome.completed) << toUtf8(outcome.failureDetail);
    EXPECT_FALSE(flags.empty()) << "no descriptor on the source seen";
    EXPECT_EQ(flags.find("O_NONBLOCK"), std::string::npos) << flags;
}

// A part, new or there before the job, is opened without blocking only while it may be a FIFO;
// the job writes it as any file.
TEST(Parts, AreWrittenWithoutONonblock)
{
    TempFolder temp;
    writeFile(temp / "source.txt", "ABCDEFGHI");
    writeFile(temp / "part1.txt", "old one");
    writeFile(temp / "part2.txt", "old two");
    {
        const std::lock_guard lock(writeFlagsLock);
        writeFlags.clear();
    }
    watchWrites = true;
    const SplitOutcome outcome =
        splitIntoParts({u16(temp / "source.txt"), u16(temp.path().string()), u"3", u"part"}, 3);
    watchWrites = false;

    EXPECT_TRUE(outcome.completed) << toUtf8(outcome.failureDetail);
    const std::lock_guard lock(writeFlagsLock);
    EXPECT_GE(writeFlags.size(), 3U);
    for (const int flags : writeFlags) {
        EXPECT_GE(flags, 0);
        EXPECT_EQ(flags & O_NONBLOCK, 0);
    }
}

// A disk inside the machine keeps its speed: its parts are left to the system to write out,
// none is synced, whether the source takes one buffer or many. (The test folders are on such
// disks: the machine's own and its memory.)
TEST(Parts, OnAnInternalDiskAreNeverSynced)
{
    for (const std::string& place :
         {std::filesystem::temp_directory_path().string(), std::string("/dev/shm")}) {
        const int folder = ::open(place.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0) << place;
        const bool pullable = onPullableMedium(folder);
        ::close(folder);
        ASSERT_FALSE(pullable) << place << " must be an internal disk for this test";
        for (const std::size_t bytes : {std::size_t{10}, 3 * readBufferSize}) {
            const std::string out = place + "/tarvimo-internal-" + std::to_string(::getpid());
            std::filesystem::create_directory(out);
            writeFile(out + "/source.txt", letters(bytes, 5));
            syncRequests = 0;
            const SplitOutcome outcome =
                splitIntoParts({u16(out + "/source.txt"), u16(out), u"1", u"part"}, 1000);
            const int syncs = syncRequests;
            std::filesystem::remove_all(out);
            EXPECT_TRUE(outcome.completed) << toUtf8(outcome.failureDetail);
            EXPECT_FALSE(outcome.madeDurable);
            EXPECT_EQ(syncs, 0) << place << ", " << bytes << " bytes";
        }
    }
}

} // namespace
} // namespace tarvimo
