// Real faults under a running job: a file system that fills up, in a new part, in a part that
// was there before, in a short piece, at the line end after a piece, or before the job begins.
// Each case checks the detail, the parts finished and that every file that was there before
// keeps its bytes (the finished parts only gain their pieces).

#include "engine.h"
#include "job_snapshot.h"
#include "test_files.h"
#include "text_conv.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace tarvimo {
namespace {

using testing::asciiPieces;
using testing::Bytes;
using testing::differences;
using testing::KiB;
using testing::letters;
using testing::Snapshot;
using testing::snapshot;
using testing::TempFolder;
using testing::u16;
using testing::withParts;
using testing::writeFile;

// ---------------------------------------------------------------------------------------------
// A full disk: a small tmpfs of the test's own. The mount lives in a mount namespace of this
// process, so it cannot outlast the test even when the test dies.

class SmallDisk {
public:
    SmallDisk(const std::string& at, std::size_t bytes) : at_(at)
    {
        static const std::string unshared = [] {
            if (::unshare(CLONE_NEWNS) != 0) {
                return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
            }
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                return std::string("making / private: ") + std::strerror(errno);
            }
            return std::string();
        }();
        if (!unshared.empty()) {
            whyNot_ = unshared;
            return;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755,huge=never";
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            whyNot_ = std::string("mounting a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk()
    {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }

    bool mounted() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }

private:
    std::string at_;
    bool mounted_ = false;
    std::string whyNot_;
};

// Writes a file until the file system takes no more.
void fillUp(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const Bytes block(4 * KiB, 'f');
    ssize_t put;
    while ((put = ::write(fd, block.data(), block.size())) > 0) {
    }
    const int error = errno;
    ::close(fd);
    ASSERT_EQ(put, -1);
    ASSERT_EQ(error, ENOSPC);
}

struct DiskFullCase {
    const char* name;
    std::size_t diskBytes;
    std::size_t sourceBytes;
    std::int32_t n;
    std::map<std::string, Bytes> onDisk; // files on the small disk before the job
    bool fullBeforeTheJob;
    int failingPart;
};

void PrintTo(const DiskFullCase& c, std::ostream* os)
{
    *os << c.name;
}

class DiskFull : public ::testing::TestWithParam<DiskFullCase> {};

// The part being written when the space runs out is put back as it was, the earlier parts and
// every other file keep their bytes, and the user is told the disk is full.
TEST_P(DiskFull, EndsTheJobAtThePartThatDoesNotFit)
{
    const DiskFullCase& c = GetParam();
    TempFolder temp;
    const Bytes text = letters(c.sourceBytes, 11);
    writeFile(temp / "source.txt", text);
    const std::string disk = temp / "disk";
    std::filesystem::create_directory(disk);
    SmallDisk small(disk, c.diskBytes);
    if (!small.mounted()) {
        GTEST_SKIP() << "no file system of our own to fill (" << small.whyNot()
                     << "); the file size limit cases stand in for a full disk";
    }
    for (const auto& [name, content] : c.onDisk) {
        writeFile(disk + "/" + name, content);
    }
    if (c.fullBeforeTheJob) {
        fillUp(disk + "/filler");
    }
    const Snapshot before = snapshot(temp.path());

    const SplitOutcome outcome =
        splitIntoParts({u16(temp / "source.txt"), u16(disk), u"1", u"part"}, c.n);

    EXPECT_FALSE(outcome.completed);
    const int failing = c.failingPart;
    EXPECT_EQ(outcome.partsWritten, failing - 1);
    EXPECT_EQ(outcome.failureDetail, u"无法写入分割文件“" + u16(disk) + u"/part" +
                                         u16(std::to_string(failing)) + u".txt”：磁盘空间不足")
        << toUtf8(outcome.failureDetail);
    const Snapshot expected =
        withParts(before, "disk/part", asciiPieces(text, std::size_t(c.n), failing - 1));
    EXPECT_EQ(differences(expected, snapshot(temp.path())), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskFull,
    ::testing::Values(
        // Parts of 100 002 bytes take 25 pages of 4 KiB: two fit in 64 pages beside a note,
        // the third runs out in the middle.
        DiskFullCase{
            "NewPartRunsOut", 256 * KiB, 600'000, 100'000, {{"notes.txt", "keep"}}, false, 3},
        DiskFullCase{"OldPartRunsOut",
                     256 * KiB,
                     600'000,
                     100'000,
                     {{"part1.txt", "old one\r\n"}, {"part3.txt", Bytes(20'000, 'o')}},
                     false,
                     3},
        // Short pieces go out in one write each: five of three pages fit in sixteen.
        DiskFullCase{"ShortPiecesRunOut", 64 * KiB, 100'000, 10'000, {}, false, 6},
        // The piece fills the disk exactly and the line end after it no longer fits.
        DiskFullCase{"LineEndDoesNotFit", 64 * KiB, 64 * KiB, 64 * KiB, {}, false, 1},
        DiskFullCase{"FullBeforeTheJob", 64 * KiB, 10, 3, {}, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvimo
