// Every request a whole job makes of its volume, failed once, one at a time: on faulty_fs.py, a
// FUSE file system that passes everything through to a backing folder but for the k-th request
// of a kind, which answers an error (EIO, ENOSPC, EACCES) or, for a write, takes half its bytes.
// After each job, read from the backing folder itself, every promise must hold: the source
// unchanged; a completed job exact; a failed one with a Chinese reason, parts 1..m whole and
// every other file as it was, but for the parts the reason names as not put back; no stray file.
//
// Mounting needs root: as any other user these tests skip; as root a volume that cannot be
// mounted fails them.

#include "engine.h"
#include "engine_limits.h"
#include "read_gate.h"
#include "reference_cutter.h"
#include "test_files.h"
#include "text_conv.h"
#include "volume_processes.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarvimo {
namespace {

namespace fs = std::filesystem;
using testing::killAndReap;
using testing::readFile;
using testing::run;
using testing::startFuseDaemon;
using testing::TempFolder;
using testing::u16;
using testing::writeFile;
using Bytes = std::string;

// faulty_fs.py over scratch/backing, mounted on scratch/volume.
class FaultyVolume : public testing::FuseVolume {
public:
    explicit FaultyVolume(const fs::path& scratch) : FuseVolume(TARVIMO_FAULTY_FS, scratch) {}

    // Arms a plan of faults (faulty_fs.py's words) and starts counting the requests afresh.
    void arm(const std::string& plan) const
    {
        struct stat ignored;
        const std::string control = (root() / (".tarvimo-plan=" + plan)).string();
        if (::stat(control.c_str(), &ignored) == 0 || errno != ENOENT) {
            throw std::runtime_error("faulty_fs.py did not take the plan " + plan);
        }
    }

    // How many requests of op came since the plan was armed.
    std::int64_t count(const std::string& op) const { return controlSize(".tarvimo-count=" + op); }
    // How many faults of the plan have fired.
    std::int64_t fired() const { return controlSize(".tarvimo-fired"); }

    // Whether the daemon still serves: a fault must never bring it down.
    bool serves() const
    {
        struct stat said;
        return ::stat(root().c_str(), &said) == 0 && fired() >= 0;
    }
};

// One kind of job: its source and where it lies (from the volume's root), the files in "out"
// before it, and how it is cut.
struct JobCase {
    const char* name;
    std::string sourceName;
    Bytes source;
    std::int32_t chars;
    std::string base;
    std::map<std::string, Bytes> before; // in out/, by name
};

void PrintTo(const JobCase& job, std::ostream* out)
{
    *out << job.name;
}

// Chinese prose in UTF-8, units characters of it, with a Latin word now and then.
Bytes chineseText(std::size_t units)
{
    return testing::repeatedUtf8(u"风起云涌，大史与汪淼走进夜色 Book，", units);
}

// GB18030 text pasted after text, more of it than the ratio forgives: each of its bytes is an
// ill-formed UTF-8 sequence of its own, or begins one.
Bytes withGb18030Beyond(Bytes text)
{
    const std::size_t hanzi = text.size() / 2 / std::size_t(utf8DamageRatio) + 1;
    for (std::size_t i = 0; i < hanzi; ++i) {
        text += "\xd6\xd0"; // 中 in GB18030
    }
    return text + "end\r\n";
}

// Well-formed UTF-8 for nearly a reading buffer, then GB18030 hanzi: the source is scanned whole
// before any part is written, and cut as GB18030.
Bytes notUtf8InOneBuffer()
{
    return withGb18030Beyond(chineseText(readBufferSize / 3 + 100));
}

// Well-formed UTF-8 for more than one reading buffer, then GB18030 hanzi: parts cut as UTF-8 are
// written before the source proves otherwise, and go back before it is cut again.
Bytes notUtf8AfterOneBuffer()
{
    // About 2.6 bytes a unit: well over one buffer.
    return withGb18030Beyond(chineseText(readBufferSize / 2));
}

Bytes utf16leText()
{
    return "\xff\xfe" +
           reference::encode(u"第一章 风起云涌。\r\n大史与汪淼走进夜色，Book ｂｏｏｋ。\r\n",
                             reference::Encoding::utf16le);
}

const std::vector<JobCase> jobs = {
    {"Utf8IntoAnEmptyFolder", "book.txt", chineseText(100), 20, "卷", {}},
    {"Gb18030InOneBuffer",
     "book.txt",
     notUtf8InOneBuffer(),
     std::int32_t(readBufferSize / 5),
     "part",
     {{"part1.txt", "旧的内容\r\n"}, {"notes.txt", "keep me"}}},
    {"Utf16leAppendingToAPart", "book.txt", utf16leText(), 12, "p", {{"p2.txt", "old"}}},
    // Bytes bound the parts at 9, one of whose paths is the source: the characters are counted
    // first, and make 3.
    {"CountedFirstBesideTheSource", "out/p5.txt", chineseText(60), 20, "p", {}},
};

// Parts cut as UTF-8 over more than one buffer, and taken back. Not in the sweep of every
// request: a read of the source that fails in the pass cut as UTF-8 ends the job before it
// learns the source is not UTF-8, and the parts finished then stay as that pass cut them.
const JobCase takenBack{"Gb18030AfterAUtf8Pass",
                        "book.txt",
                        notUtf8AfterOneBuffer(),
                        std::int32_t(readBufferSize / 5),
                        "part",
                        {{"part1.txt", "旧的内容\r\n"}, {"notes.txt", "keep me"}}};

// The paths a failure detail names as parts that could not be put back.
std::set<std::string> namedAsStaying(const std::u16string& detail)
{
    std::set<std::string> names;
    const std::u16string_view marker = u"恢复成原来的样子";
    for (std::size_t at = detail.find(marker); at != std::u16string::npos;
         at = detail.find(marker, at + 1)) {
        const std::size_t open = detail.rfind(u'“', at);
        const std::size_t close = detail.find(u'”', open);
        if (open != std::u16string::npos && close != std::u16string::npos && close < at) {
            names.insert(
                fs::path(toUtf8(detail.substr(open + 1, close - open - 1))).filename().string());
        }
    }
    return names;
}

// The volume, mounted afresh for each test.
template <class Base> class OnFaultyVolume : public Base {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to mount a FUSE file system";
        }
        try {
            volume_ = std::make_unique<FaultyVolume>(scratch_.path());
        } catch (const std::exception& error) {
            FAIL() << "cannot mount faulty_fs.py: " << error.what();
        }
    }

    // Declared first, so the volume is taken down before its folder is removed.
    TempFolder scratch_;
    std::unique_ptr<FaultyVolume> volume_;
};

class FaultSweep : public OnFaultyVolume<::testing::TestWithParam<JobCase>> {
protected:
    // Lays the job's files out in the backing folder, around the file system.
    void layOut(const JobCase& job) const
    {
        const fs::path out = volume_->backing() / "out";
        fs::remove_all(out);
        fs::create_directory(out);
        for (const auto& [name, bytes] : job.before) {
            writeFile((out / name).string(), bytes);
        }
        writeFile((volume_->backing() / job.sourceName).string(), job.source);
    }

    // Runs the job on the volume under plan.
    SplitOutcome runJob(const JobCase& job, const std::string& plan) const
    {
        layOut(job);
        volume_->arm(plan);
        const std::u16string chars = u16(std::to_string(job.chars));
        return splitIntoParts({u16((volume_->root() / job.sourceName).string()),
                               u16((volume_->root() / "out").string()), chars, u16(job.base)},
                              job.chars);
    }

    // On a volume that refuses every rename with each of the errnos such drivers give, the
    // job completes, and a write that fails (at every write of the job in turn) leaves no half
    // part and names none as staying.
    void keepsItsPromisesWithoutRename(const JobCase& job) const
    {
        ASSERT_TRUE(runJob(job, "").completed);
        const std::int64_t writes = volume_->count("write");
        for (const char* refusal : {"38", "95", "1", "30", "18"}) {
            const std::string refused = std::string("rename:1:always") + refusal;
            const SplitOutcome whole = runJob(job, refused);
            EXPECT_TRUE(whole.completed) << refused << ": " << toUtf8(whole.failureDetail);
            EXPECT_EQ(brokenPromises(job, whole), "") << refused;
            for (std::int64_t k = 1; k <= writes; ++k) {
                const std::string plan = "write:" + std::to_string(k) + ":28," + refused;
                const SplitOutcome outcome = runJob(job, plan);
                EXPECT_EQ(brokenPromises(job, outcome), "") << plan;
                EXPECT_EQ(namedAsStaying(outcome.failureDetail), std::set<std::string>())
                    << plan << ": " << toUtf8(outcome.failureDetail);
            }
        }
    }

    // What broke of the job's promises, in words; empty when every one held.
    std::string brokenPromises(const JobCase& job, const SplitOutcome& outcome) const
    {
        std::string said;
        const fs::path backing = volume_->backing();
        if (readFile((backing / job.sourceName).string()) != job.source) {
            said += "the source changed; ";
        }
        const reference::Plan plan = reference::plan(job.source, job.chars);
        std::map<std::string, Bytes> files;
        for (const auto& entry : fs::directory_iterator(backing / "out")) {
            files[entry.path().filename().string()] = readFile(entry.path().string());
        }
        const std::string sourceName = fs::path(job.sourceName).filename().string();
        if (job.sourceName.starts_with("out/")) {
            files.erase(sourceName);
        }
        std::set<std::string> staying;
        std::int64_t whole = plan.partCount;
        if (!outcome.completed) {
            const std::string detail = toUtf8(outcome.failureDetail);
            if (detail.empty() || detail.find("错误号") != std::string::npos) {
                said += "the reason is not in Chinese words: " + detail + "; ";
            }
            staying = namedAsStaying(outcome.failureDetail);
            whole = outcome.partsWritten - std::int64_t(staying.size());
            if (whole < 0 || whole > plan.partCount) {
                said += "partsWritten " + std::to_string(outcome.partsWritten) + " with " +
                        std::to_string(staying.size()) + " named as staying; ";
                whole = 0;
            }
        } else if (outcome.partsWritten != plan.partCount) {
            said += "completed with partsWritten " + std::to_string(outcome.partsWritten) + "; ";
        }
        std::map<std::string, Bytes> expected = job.before;
        for (std::int64_t k = 1; k <= whole; ++k) {
            const std::string name = job.base + std::to_string(k) + ".txt";
            expected[name] += reference::partBytes(job.source, plan, k);
        }
        for (const auto& [name, bytes] : files) {
            if (staying.contains(name)) {
                continue;
            }
            const auto due = expected.find(name);
            if (due == expected.end()) {
                said += "stray file " + name + " (" + std::to_string(bytes.size()) + " bytes); ";
            } else if (due->second != bytes) {
                said += name + " holds " + std::to_string(bytes.size()) + " bytes, not its " +
                        std::to_string(due->second.size()) + "; ";
            }
        }
        for (const auto& [name, bytes] : expected) {
            if (!files.contains(name) && !staying.contains(name)) {
                said += name + " is missing; ";
            }
        }
        if (!said.empty()) {
            said += "(detail: " + toUtf8(outcome.failureDetail) + ")";
        }
        return said;
    }
};

// Every kind of request the job made without faults, and how many of each.
std::map<std::string, std::int64_t> requestsOf(const FaultyVolume& volume)
{
    std::map<std::string, std::int64_t> counts;
    for (const char* op : {"getattr", "readdir", "opendir", "releasedir", "create", "open", "read",
                           "write", "truncate", "flush", "release", "unlink", "rename", "statfs",
                           "readlink", "access", "fsync", "utimens"}) {
        if (const std::int64_t n = volume.count(op); n > 0) {
            counts[op] = n;
        }
    }
    return counts;
}

TEST_P(FaultSweep, EveryRequestFailedOnceKeepsEveryPromise)
{
    const JobCase& job = GetParam();
    const SplitOutcome clean = runJob(job, "");
    ASSERT_TRUE(clean.completed) << toUtf8(clean.failureDetail);
    ASSERT_EQ(brokenPromises(job, clean), "");
    const std::map<std::string, std::int64_t> requests = requestsOf(*volume_);
    ASSERT_TRUE(requests.contains("write") && requests.contains("create"));

    int jobsRun = 0;
    int broken = 0;
    for (const auto& [op, count] : requests) {
        std::vector<std::string> actions = {"5", "28", "13"}; // EIO, ENOSPC, EACCES
        if (op == "write") {
            actions.push_back("half");
        }
        for (std::int64_t k = 1; k <= count && broken < 10; ++k) {
            for (const std::string& action : actions) {
                const std::string plan = op + ":" + std::to_string(k) + ":" + action;
                const SplitOutcome outcome = runJob(job, plan);
                ++jobsRun;
                if (const std::string said = brokenPromises(job, outcome); !said.empty()) {
                    ++broken;
                    ADD_FAILURE() << plan << ": " << said;
                }
                ASSERT_TRUE(volume_->serves()) << plan;
            }
        }
    }
    EXPECT_EQ(broken, 0) << "of " << jobsRun << " jobs";
}

INSTANTIATE_TEST_SUITE_P(Jobs, FaultSweep, ::testing::ValuesIn(jobs),
                         [](const auto& info) { return std::string(info.param.name); });

// A pass cut as UTF-8 and taken back, on a medium whose parts are made durable (every FUSE
// volume): the pass that writes for good counts its own parts alone, ending at the source's
// size, whatever the flusher of the pass taken back had made durable.
TEST_F(FaultSweep, ThePassTakenBackAddsNothingToTheNextPassesProgress)
{
    const JobCase& job = takenBack;
    ASSERT_GT(job.source.size(), readBufferSize);
    layOut(job);
    volume_->arm("");
    SplitProgress progress;
    const SplitOutcome outcome =
        splitIntoParts({u16((volume_->root() / job.sourceName).string()),
                        u16((volume_->root() / "out").string()), u"1", u16(job.base)},
                       job.chars, {}, &progress);
    ASSERT_TRUE(outcome.completed) << toUtf8(outcome.failureDetail);
    ASSERT_GT(volume_->count("unlink") + volume_->count("rename"), 0) << "nothing was taken back";
    EXPECT_EQ(progress.total.load(), std::int64_t(job.source.size()));
    EXPECT_EQ(progress.done.load(), progress.total.load());
}

// A volume that cannot rename, as some FUSE drivers answer ENOSYS, EOPNOTSUPP, EPERM, EROFS or
// EXDEV while they create and remove files well: a part the job created still goes back, checked
// where it is, so that a pass cut as UTF-8 and taken back does not fail the job, and a write
// that fails (at every write of the job in turn) leaves no half part and names none as staying.
TEST_P(FaultSweep, WithoutRenameEveryPartTheJobCreatedStillGoesBack)
{
    keepsItsPromisesWithoutRename(GetParam());
}

TEST_F(FaultSweep, WithoutRenameAPassCutAsUtf8StillGoesBack)
{
    ASSERT_GT(takenBack.source.size(), readBufferSize);
    keepsItsPromisesWithoutRename(takenBack);
}

// A write that fails while a pass is cut as UTF-8, and then a second fault while that pass is
// taken back (a removal, a cut-back, the look before either): whatever stays is named and
// counted, and the source is never cut again on top of it.
TEST_F(FaultSweep, AFailedPutBackEndsTheJobBeforeAnotherPass)
{
    const JobCase& job = takenBack;
    ASSERT_TRUE(runJob(job, "").completed);
    const std::int64_t writes = volume_->count("write");
    int broken = 0;
    for (std::int64_t k = 1; k <= writes; ++k) {
        for (const char* second : {"rename:1:5", "unlink:1:5", "truncate:1:5", "open:1:5",
                                   "getattr:1:5", "getattr:2:5", "rename:2:13"}) {
            const std::string plan = "write:" + std::to_string(k) + ":28," + second;
            const SplitOutcome outcome = runJob(job, plan);
            if (const std::string said = brokenPromises(job, outcome); !said.empty()) {
                ++broken;
                ADD_FAILURE() << plan << ": " << said;
            }
        }
    }
    EXPECT_EQ(broken, 0);
}

// ---------------------------------------------------------------------------------------------
// The source guard on a volume whose driver makes inode numbers up (every FUSE volume): a file
// there is the source when it has the source's length, modification time and bytes, which are
// compared once a job and stop when asked. The source lies on the tests' own disk, so the only
// reads the volume serves are the comparison's.

template <class Base> class OnFuse : public OnFaultyVolume<Base> {
protected:
    // A source longer than a few comparison chunks, on the tests' own disk.
    std::string writeSource() const
    {
        const std::string path = (this->scratch_.path() / "book.txt").string();
        writeFile(path, chineseText(4 * compareChunkSize / 3));
        return path;
    }

    // A copy of the source at out/name on the volume, with its modification time; changed
    // there (its bytes, its time) by change.
    void copyTo(const std::string& source, const std::string& name,
                const std::function<void(const std::string&)>& change) const
    {
        const fs::path out = this->volume_->backing() / "out";
        fs::create_directories(out);
        const std::string copy = (out / name).string();
        writeFile(copy, readFile(source));
        keepTime(source, copy);
        change(copy);
    }

    static void keepTime(const std::string& from, const std::string& path)
    {
        struct stat info;
        ASSERT_EQ(::stat(from.c_str(), &info), 0);
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    SplitOutcome split(const std::string& source, std::stop_token stop = {}) const
    {
        return splitIntoParts(
            {u16(source), u16((this->volume_->root() / "out").string()), u"1", u"part"},
            std::int32_t(4 * compareChunkSize), std::move(stop));
    }

    // How many reads the comparison may make of one file.
    static std::int64_t chunksOf(const std::string& path)
    {
        const auto size = std::int64_t(fs::file_size(path));
        return (size + std::int64_t(compareChunkSize) - 1) / std::int64_t(compareChunkSize);
    }
};

using GuardOnFuse = OnFuse<::testing::Test>;

struct LookAlikeCase {
    const char* name;
    // Changes the copy at path; the copy starts with the source's bytes and time.
    std::function<void(const std::string& path)> change;
    bool takenForTheSource;
};

void PrintTo(const LookAlikeCase& c, std::ostream* os)
{
    *os << c.name;
}

class LookAlike : public OnFuse<::testing::TestWithParam<LookAlikeCase>> {};

// Source and copy on the volume, as exfat-fuse shows two spellings of one file.
TEST_P(LookAlike, IsTheSourceOnlyWithItsLengthTimeAndBytes)
{
    const LookAlikeCase& c = GetParam();
    const std::string source = (volume_->backing() / "book.txt").string();
    const Bytes text = chineseText(4 * compareChunkSize / 3);
    writeFile(source, text);
    copyTo(source, "part1.txt", c.change);
    const std::string copy = (volume_->backing() / "out/part1.txt").string();
    const Bytes copyBefore = readFile(copy);

    const std::string sourceOnTheVolume = (volume_->root() / "book.txt").string();
    const SplitOutcome outcome = split(sourceOnTheVolume);

    if (c.takenForTheSource) {
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.partsWritten, 0);
        EXPECT_EQ(outcome.failureDetail, u"分割文件“" +
                                             u16((volume_->root() / "out/part1.txt").string()) +
                                             u"”就是源文件“" + u16(sourceOnTheVolume) +
                                             u"”本身，为保护源文件，没有向它写入任何内容。");
        EXPECT_EQ(readFile(copy), copyBefore);
    } else {
        EXPECT_TRUE(outcome.completed) << toUtf8(outcome.failureDetail);
        EXPECT_EQ(readFile(copy), copyBefore + text + "\r\n");
    }
    EXPECT_EQ(readFile(source), text);
}

// Edits the file at path and gives it back the modification time it had.
void editKeepingTime(const std::string& path, const std::function<Bytes(Bytes)>& edit)
{
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    writeFile(path, edit(readFile(path)));
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookAlike,
    ::testing::Values(
        LookAlikeCase{"SameLengthTimeAndBytes", [](const std::string&) {}, true},
        LookAlikeCase{"LastByteDiffers",
                      [](const std::string& path) {
                          editKeepingTime(path, [](Bytes text) {
                              text.back() = '!';
                              return text;
                          });
                      },
                      false},
        LookAlikeCase{"FirstByteDiffers",
                      [](const std::string& path) {
                          editKeepingTime(path, [](Bytes text) {
                              text.front() = '!';
                              return text;
                          });
                      },
                      false},
        LookAlikeCase{"OneByteLonger",
                      [](const std::string& path) {
                          editKeepingTime(path, [](Bytes text) { return text + "!"; });
                      },
                      false},
        // FUSE passes times on to the kernel with a precision well below a millisecond.
        LookAlikeCase{"ModifiedAMillisecondLater",
                      [](const std::string& path) {
                          struct stat info;
                          ASSERT_EQ(::stat(path.c_str(), &info), 0);
                          struct timespec times[2] = {info.st_atim, info.st_mtim};
                          times[1].tv_sec += (times[1].tv_nsec + 1'000'000) / 1'000'000'000;
                          times[1].tv_nsec = (times[1].tv_nsec + 1'000'000) % 1'000'000'000;
                          ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
                      },
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

// A copy with the source's length, time and bytes, on a volume that makes inode numbers up, is
// refused as the source; however often the job asks (on the bytes' bound, on the characters,
// as the part would open), it is read through once.
TEST_F(GuardOnFuse, ReadsALookAlikeOnceAJob)
{
    const std::string source = writeSource();
    copyTo(source, "part1.txt", [](const std::string&) {});
    volume_->arm("");

    const SplitOutcome outcome = split(source);

    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.failureDetail,
              u"分割文件“" + u16((volume_->root() / "out/part1.txt").string()) + u"”就是源文件“" +
                  u16(source) + u"”本身，为保护源文件，没有向它写入任何内容。");
    EXPECT_LE(volume_->count("read"), chunksOf(source));
}

// The source itself, seen through a second mount (a FUSE passthrough of its folder, as a
// network share mounted twice would show it): another device and inode, the same file.
TEST_F(GuardOnFuse, KnowsTheSourceThroughASecondMount)
{
    const fs::path out = volume_->backing() / "out";
    fs::create_directories(out);
    const std::string source = (out / "part2.txt").string();
    const Bytes text = chineseText(300);
    writeFile(source, text);

    const SplitOutcome outcome = splitIntoParts(
        {u16(source), u16((volume_->root() / "out").string()), u"100", u"part"}, 100);

    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, 0);
    EXPECT_EQ(outcome.failureDetail,
              u"分割文件“" + u16((volume_->root() / "out/part2.txt").string()) + u"”就是源文件“" +
                  u16(source) + u"”本身，为保护源文件，没有向它写入任何内容。");
    EXPECT_EQ(readFile(source), text);
    EXPECT_EQ(testing::folderNames(out.string()), std::vector<std::string>{"part2.txt"});
}

// A folder that cannot be listed (whole) is guarded name by name: a hard link to the source at
// a part path is still refused, and a job beside none still completes.
TEST_F(GuardOnFuse, GuardsAFolderThatCannotBeListedNameByName)
{
    const fs::path out = volume_->backing() / "out";
    fs::create_directories(out);
    const std::string source = (volume_->backing() / "book.txt").string();
    const Bytes text = chineseText(300);
    for (const char* plan : {"opendir:1:13", "readdir:1:5"}) {
        for (const bool linked : {true, false}) {
            fs::remove_all(out);
            fs::create_directory(out);
            writeFile(source, text);
            if (linked) {
                fs::create_hard_link(source, out / "part2.txt");
            }
            volume_->arm(plan);
            const SplitOutcome outcome =
                splitIntoParts({u16((volume_->root() / "book.txt").string()),
                                u16((volume_->root() / "out").string()), u"100", u"part"},
                               100);
            ASSERT_EQ(volume_->fired(), 1) << plan;
            EXPECT_EQ(readFile(source), text) << plan;
            if (linked) {
                EXPECT_FALSE(outcome.completed) << plan;
                EXPECT_EQ(outcome.partsWritten, 0) << plan;
                EXPECT_TRUE(
                    outcome.failureDetail.ends_with(u"本身，为保护源文件，没有向它写入任何内容。"))
                    << plan << ": " << toUtf8(outcome.failureDetail);
                EXPECT_EQ(testing::folderNames(out.string()),
                          std::vector<std::string>{"part2.txt"});
            } else {
                EXPECT_TRUE(outcome.completed) << plan << ": " << toUtf8(outcome.failureDetail);
                EXPECT_EQ(outcome.partsWritten, 3) << plan;
            }
        }
    }
}

// A stop asked while the guard compares a look-alike on a slow volume ends the job at the next
// chunk, not at the end of the file. The stop is asked as the comparison reads the source's
// first chunk.
TEST_F(GuardOnFuse, StopsComparingWhenAsked)
{
    const std::string source = writeSource();
    copyTo(source, "part1.txt", [](const std::string&) {});
    volume_->arm("read:1:slow20");
    std::stop_source stop;
    std::int64_t copyReadBeforeTheStop = -1;
    SplitOutcome outcome;
    {
        testing::ReadGate gate(source, [&](int read) {
            // Read 0 is the byte-order mark's; the comparison reads the copy's chunk, then the
            // source's.
            if (read == 1) {
                copyReadBeforeTheStop = volume_->count("read");
                stop.request_stop();
            }
            return true;
        });
        ASSERT_TRUE(gate.watching()) << gate.whyNot();
        outcome = split(source, stop.get_token());
    }

    ASSERT_EQ(copyReadBeforeTheStop, 1) << "the stop did not come during the comparison";
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.failureDetail, u"分割已停止，没有留下写完的分割文件");
    EXPECT_LE(volume_->count("read"), 2);
    EXPECT_GT(chunksOf(source), 2);
}

// An entry of the output folder that leads into a mount that never answers (a link to a share
// whose server has gone) holds no job up: only names that could be a part's are followed. A
// hang here ends the test by its time-out.
TEST(UnrelatedLink, IntoAStalledMountHoldsNoJobUp)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a FUSE file system";
    }
    TempFolder scratch;
    const fs::path stalled = scratch.path() / "stalled";
    fs::create_directory(stalled);
    const pid_t daemon =
        startFuseDaemon(TARVIMO_STALLED_FS, {stalled.string()}, scratch.path() / "stalled.err");
    const fs::path out = scratch.path() / "out";
    fs::create_directory(out);
    fs::create_symlink(stalled / "share", out / "backup");
    fs::create_directory_symlink(stalled, out / "网盘");
    writeFile((scratch.path() / "book.txt").string(), chineseText(50));

    const SplitOutcome outcome = splitIntoParts(
        {u16((scratch.path() / "book.txt").string()), u16(out.string()), u"20", u"卷"}, 20);

    killAndReap(daemon);
    run({"umount", "-l", stalled.string()}, scratch.path());
    EXPECT_TRUE(outcome.completed) << toUtf8(outcome.failureDetail);
    EXPECT_EQ(outcome.partsWritten, 3);
}

} // namespace
} // namespace tarvimo
