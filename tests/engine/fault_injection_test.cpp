// Real faults under a running job: a file system that fills up, a source that changes or stops
// being readable while it is read, paths the system refuses. Each case checks the detail, the
// parts finished, that every file that was there before keeps its bytes (the finished parts
// only gain their pieces) and that the source is as the test left it.

#include "engine.h"
#include "engine_limits.h"
#include "part_path.h"
#include "pullable_medium.h"
#include "read_gate.h"
#include "reference_cutter.h"
#include "test_files.h"
#include "text_conv.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <poll.h>
#include <random>
#include <sched.h>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

// One fault the system cannot be made to give on demand: fstat failing on a part the job has
// just opened. This definition stands in for the C library's in the whole test program; it
// answers as the library would, but for a descriptor open on failingFstatPath, which gets EIO.
// The path is set only while no job runs.
namespace {
std::string failingFstatPath;
} // namespace

extern "C" int fstat(int fd, struct stat* info) noexcept
{
    if (!failingFstatPath.empty()) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
        if (size > 0 && std::string_view(target, std::size_t(size)) == failingFstatPath) {
            errno = EIO;
            return -1;
        }
    }
    return ::fstatat(fd, "", info, AT_EMPTY_PATH);
}

// And an exception in the job's reading loop, as an allocation that fails would throw: a hook
// the tests may set runs before every pread of the process (only the job's reading loop reads
// so), and may throw.
namespace {
std::function<void()> beforeEachPread;
} // namespace

extern "C" ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset)
{
    if (beforeEachPread) {
        beforeEachPread();
    }
    return ::syscall(SYS_pread64, fd, buffer, size, offset);
}

// And the flags of the descriptors the job writes through: when set, every pwritev of the
// process adds its descriptor's status flags here.
namespace {
std::atomic<bool> watchWrites = false;
std::mutex writeFlagsLock;
std::vector<int> writeFlags;
} // namespace

// And an exception while a part is written, as an allocation that fails on a writing thread
// would throw: a hook the tests may set runs before every pwritev of the process with the path
// of the descriptor written, and may throw.
namespace {
std::function<void(const std::string&)> beforeEachPwritev;
} // namespace

extern "C" ssize_t pwritev(int fd, const iovec* pieces, int count, off_t offset)
{
    if (beforeEachPwritev) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
        beforeEachPwritev(size > 0 ? std::string(target, std::size_t(size)) : std::string());
    }
    if (watchWrites) {
        const int flags = ::fcntl(fd, F_GETFL);
        const std::lock_guard lock(writeFlagsLock);
        writeFlags.push_back(flags);
    }
    return ::syscall(SYS_pwritev, fd, pieces, count, offset, 0);
}

// And every request to make a file durable, counted: on an internal disk a job makes none.
namespace {
std::atomic<int> syncRequests = 0;
} // namespace

extern "C" int fsync(int fd)
{
    ++syncRequests;
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    ++syncRequests;
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

extern "C" int sync_file_range(int fd, off64_t offset, off64_t bytes, unsigned int flags)
{
    ++syncRequests;
    return static_cast<int>(::syscall(SYS_sync_file_range, fd, offset, bytes, flags));
}

namespace tarvimo {
namespace {

using testing::gbHanzi;
using testing::readFile;
using testing::ReadGate;
using testing::TempFolder;
using testing::u16;
using testing::writeFile;
using Bytes = std::string;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

Bytes letters(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes text(size, '\0');
    for (char& c : text) {
        c = char('a' + random() % 26);
    }
    return text;
}

// Every file under root, by its path relative to root, with its content; links are not followed.
using Snapshot = std::map<std::string, Bytes>;

Snapshot snapshot(const std::filesystem::path& root)
{
    Snapshot files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files[entry.path().lexically_relative(root).string()] = readFile(entry.path());
        }
    }
    return files;
}

// The files after a job that finished parts 1 to pieces.size(), named partPrefix + k + ".txt":
// each with its piece and CR LF after whatever it held, every other file as it was.
Snapshot withParts(Snapshot files, const std::string& partPrefix, const std::vector<Bytes>& pieces)
{
    for (std::size_t k = 1; k <= pieces.size(); ++k) {
        files[partPrefix + std::to_string(k) + ".txt"] += pieces[k - 1] + "\r\n";
    }
    return files;
}

// Pieces 1 to parts of a text whose characters are all one size, cut every n bytes.
std::vector<Bytes> asciiPieces(const Bytes& text, std::size_t n, int parts)
{
    std::vector<Bytes> pieces;
    for (int k = 0; k < parts; ++k) {
        pieces.push_back(text.substr(std::size_t(k) * n, n));
    }
    return pieces;
}

// Where two snapshots differ, without printing megabytes of content; empty when they agree.
std::string differences(const Snapshot& expected, const Snapshot& actual)
{
    std::string report;
    for (const auto& [path, content] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end()) {
            report += "missing " + path + "\n";
        } else if (found->second != content) {
            const std::size_t shared = std::min(content.size(), found->second.size());
            std::size_t at = 0;
            while (at < shared && content[at] == found->second[at]) {
                ++at;
            }
            report += path + ": " + std::to_string(found->second.size()) + " bytes instead of " +
                      std::to_string(content.size()) + ", first difference at byte " +
                      std::to_string(at) + "\n";
        }
    }
    for (const auto& [path, content] : actual) {
        if (!expected.contains(path)) {
            report += "unexpected " + path + " (" + std::to_string(content.size()) + " bytes)\n";
        }
    }
    return report;
}

std::u16string shrankDetail(const std::string& source, std::size_t expected, std::size_t read)
{
    return u"源文件“" + u16(source) + u"”在读取时变短了：开始时有" + u16(std::to_string(expected)) +
           u"字节，只读到" + u16(std::to_string(read)) + u"字节";
}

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

// ---------------------------------------------------------------------------------------------
// Paths the system refuses or that lead back to the source.

using Paths = std::tuple<std::string, std::string, std::string>; // source, folder, base name

struct PathCase {
    const char* name;
    // Prepares the folder and gives the paths of the request.
    std::function<Paths(const TempFolder&)> prepare;
    std::int32_t n;
    // The detail from the folder and the request's paths; none for a job that completes.
    std::function<std::u16string(const TempFolder&, const Paths&)> detail;
    int partsWritten;
    // Where the finished parts are, relative to the folder, before their numbers.
    std::string partPrefix;
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

class PathFaults : public ::testing::TestWithParam<PathCase> {};

const Bytes pathCaseText = "ABCDEFGHIJKL";

TEST_P(PathFaults, LeaveEveryFileAsItWasBesideTheFinishedParts)
{
    const PathCase& c = GetParam();
    TempFolder temp;
    const Paths paths = c.prepare(temp);
    const auto& [source, folder, base] = paths;
    const Snapshot before = snapshot(temp.path());

    const SplitOutcome outcome = splitIntoParts({u16(source), u16(folder), u"1", u16(base)}, c.n);

    const bool completes = !c.detail;
    EXPECT_EQ(outcome.completed, completes);
    EXPECT_EQ(outcome.partsWritten, c.partsWritten);
    EXPECT_EQ(outcome.failureDetail, completes ? u"" : c.detail(temp, paths))
        << toUtf8(outcome.failureDetail);
    EXPECT_EQ(differences(withParts(before, c.partPrefix,
                                    asciiPieces(pathCaseText, std::size_t(c.n), c.partsWritten)),
                          snapshot(temp.path())),
              "");
}

Paths sourceIn(const TempFolder& temp, const std::string& folder, const std::string& base)
{
    writeFile(temp / "source.txt", pathCaseText);
    return {temp / "source.txt", folder, base};
}

// A path of more than PATH_MAX (4096) bytes made of short names: the folder, then "/." again
// and again.
std::string overPathMax(const std::string& folder)
{
    std::string path = folder;
    while (path.size() <= 4200) {
        path += "/.";
    }
    return path;
}

std::u16string openPartFailed(const std::string& path, std::u16string_view reason)
{
    return u"无法打开分割文件“" + u16(path) + u"”：" + std::u16string(reason);
}

// The folder cannot hold the name of the part at path, nor of any after it; nothing is written.
std::u16string nameTooLong(const std::string& path)
{
    return u"分割文件“" + u16(path) +
           u"”的文件名或路径太长，输出文件夹所在的磁盘无法保存它，未写入任何文件。";
}

// The source is src/part2.txt: the second part's path leads to it.
Paths partTwoIsTheSource(const TempFolder& temp, const std::string& folder, const std::string& base)
{
    std::filesystem::create_directories(temp / "src");
    std::filesystem::create_directories(temp / "out");
    writeFile(temp / "src/part2.txt", pathCaseText);
    return {temp / "src/part2.txt", folder, base};
}

std::u16string partIsSource(const TempFolder&, const Paths& paths)
{
    const auto& [source, folder, base] = paths;
    return u"分割文件“" + u16(folder + "/" + base + "2.txt") + u"”就是源文件“" + u16(source) +
           u"”本身，为保护源文件，没有向它写入任何内容。";
}

const std::string hanziName = [] {
    std::string name;
    for (int i = 0; i < 84; ++i) {
        name += "章";
    }
    return name;
}();

INSTANTIATE_TEST_SUITE_P(
    Cases, PathFaults,
    ::testing::Values(
        // The base name's "/" goes into the path as it stands: into a folder when there is one.
        PathCase{"BaseNameIntoAFolder",
                 [](const TempFolder& temp) {
                     std::filesystem::create_directory(temp / "sub");
                     return sourceIn(temp, temp.path().string(), "sub/part");
                 },
                 5,
                 {},
                 3,
                 "sub/part"},
        PathCase{
            "BaseNameIntoAMissingFolder",
            [](const TempFolder& temp) { return sourceIn(temp, temp.path().string(), "sub/part"); },
            5,
            [](const TempFolder& temp, const Paths&) {
                return openPartFailed(temp / "sub/part1.txt", u"文件或文件夹不存在");
            },
            0, ""},
        PathCase{"BaseNameBelowAFile",
                 [](const TempFolder& temp) {
                     writeFile(temp / "notes.txt", "keep");
                     return sourceIn(temp, temp.path().string(), "notes.txt/part");
                 },
                 5,
                 [](const TempFolder& temp, const Paths&) {
                     return openPartFailed(temp / "notes.txt/part1.txt",
                                           u"路径中有一部分不是文件夹");
                 },
                 0, ""},
        PathCase{"PartPathOverPathMax",
                 [](const TempFolder& temp) {
                     return sourceIn(temp, overPathMax(temp.path().string()), "part");
                 },
                 5,
                 [](const TempFolder&, const Paths& paths) {
                     return nameTooLong(std::get<1>(paths) + "/part1.txt");
                 },
                 0, ""},
        PathCase{"SourcePathOverPathMax",
                 [](const TempFolder& temp) {
                     sourceIn(temp, "", "");
                     return Paths{overPathMax(temp.path().string()) + "/source.txt",
                                  temp.path().string(), "part"};
                 },
                 5,
                 [](const TempFolder&, const Paths& paths) {
                     return u"无法打开源文件“" + u16(std::get<0>(paths)) + u"”：文件名或路径太长";
                 },
                 0, ""},
        PathCase{"SourceNameOver255Bytes",
                 [](const TempFolder& temp) {
                     sourceIn(temp, "", "");
                     return Paths{temp / Bytes(256, 's'), temp.path().string(), "part"};
                 },
                 5,
                 [](const TempFolder&, const Paths& paths) {
                     return u"无法打开源文件“" + u16(std::get<0>(paths)) + u"”：文件名或路径太长";
                 },
                 0, ""},
        // 84 hanzi are 252 bytes in UTF-8: with "1.txt" the name passes 255 bytes, though it
        // is only 89 characters long.
        PathCase{
            "HanziBaseNameOver255Bytes",
            [](const TempFolder& temp) { return sourceIn(temp, temp.path().string(), hanziName); },
            5,
            [](const TempFolder& temp, const Paths&) {
                return nameTooLong(temp / (hanziName + "1.txt"));
            },
            0, ""},
        // 250 bytes and "9.txt" are 255, the most a name may have; the tenth part's name is one
        // byte longer, which is known before the first part is written.
        PathCase{"NameTooLongFromPartTen",
                 [](const TempFolder& temp) {
                     return sourceIn(temp, temp.path().string(), Bytes(250, 'b'));
                 },
                 1,
                 [](const TempFolder& temp, const Paths&) {
                     return nameTooLong(temp / (Bytes(250, 'b') + "10.txt"));
                 },
                 0, ""},
        // The part paths below lead to the source through the base name or the source path's
        // own spelling; nothing may be written, not even the first part.
        PathCase{"BaseNameUpAndBackToTheSource",
                 [](const TempFolder& temp) {
                     return partTwoIsTheSource(temp, temp / "out", "../src/part");
                 },
                 5, partIsSource, 0, ""},
        PathCase{
            "BaseNameWithDotSlash",
            [](const TempFolder& temp) { return partTwoIsTheSource(temp, temp / "src", "./part"); },
            5, partIsSource, 0, ""},
        PathCase{
            "BaseNameWithLeadingSlash",
            [](const TempFolder& temp) { return partTwoIsTheSource(temp, temp / "src", "/part"); },
            5, partIsSource, 0, ""},
        PathCase{"BaseNameThroughALinkedFolder",
                 [](const TempFolder& temp) {
                     const Paths paths = partTwoIsTheSource(temp, temp.path().string(), "lnk/part");
                     std::filesystem::create_directory_symlink("src", temp / "lnk");
                     return paths;
                 },
                 5, partIsSource, 0, ""},
        PathCase{"SourcePathWithDotAndDoubleSlash",
                 [](const TempFolder& temp) {
                     partTwoIsTheSource(temp, "", "");
                     return Paths{temp / "src/.//part2.txt", temp / "src", "part"};
                 },
                 5, partIsSource, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A job asked to stop. The stop is asked for while the job's read of a given source buffer is
// held, once the writer has done a given thing to a part (inotify tells when), so the parts
// that stay are known exactly whatever the threads' pace.

// Events on the files of one folder: lets a test wait for the job to have written or closed a
// part, without a clock.
class FolderEvents {
public:
    explicit FolderEvents(const std::string& folder)
        : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE) < 0) {
            throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
        }
    }
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;
    ~FolderEvents() { ::close(fd_); }

    // Waits until one of mask has happened to the file name (events from before the call
    // count); false when nothing came for a minute, which only a broken job makes happen.
    bool waitFor(const std::string& name, std::uint32_t mask)
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 60'000) <= 0) {
                return false;
            }
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & mask) != 0 && event->len > 0 && name == event->name) {
                    return true;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
};

constexpr std::size_t buffer = readBufferSize;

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
            EXPECT_EQ(syncs, 0) << place << ", " << bytes << " bytes";
        }
    }
}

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
