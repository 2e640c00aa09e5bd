// Whole split jobs on the case-insensitive volumes readers split onto: exFAT through exfat-fuse
// and NTFS through lowntfs-3g -o ignore_case, each made afresh on a loop device, and
// folding_fs.py, a FUSE file system that folds case with one inode per file as the kernel's vfat
// and exfat drivers and SMB/CIFS shares do. Whatever spelling of the source a part path is, the
// job must leave every file as it was.
//
// Attaching loop devices and mounting need root: as any other user these tests skip; as root a
// volume that cannot be made or mounted fails them. What a job left is read only after the
// volume has been mounted again, so that no page cache (exfat-fuse gives each spelling of one
// file an inode, and a cache, of its own) can show bytes the volume does not hold.

#include "engine.h"
#include "posix_file.h"
#include "pullable_medium.h"
#include "reference_cutter.h"
#include "test_files.h"
#include "text_conv.h"
#include "volume_processes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <ostream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace tarvimo {
namespace {

namespace fs = std::filesystem;
using testing::contentOf;
using testing::killAndReap;
using testing::readFile;
using testing::run;
using testing::startFuseDaemon;
using testing::TempFolder;
using testing::toolDeadlineMs;
using testing::u16;
using testing::VolumeError;
using testing::waitFor;
using testing::writeFile;
using Bytes = std::string;

// ---------------------------------------------------------------------------------------------
// The volumes

enum class VolumeKind { exfat, ntfs, folding };

const char* nameOf(VolumeKind kind)
{
    switch (kind) {
    case VolumeKind::exfat:
        return "exfat";
    case VolumeKind::ntfs:
        return "ntfs";
    case VolumeKind::folding:
        return "folding";
    }
    return "";
}

void PrintTo(VolumeKind kind, std::ostream* out)
{
    *out << nameOf(kind);
}

// One fresh volume of a kind, mounted in scratch/volume. The destructor undoes whatever start()
// got done, also when it failed half-way.
class Volume {
public:
    Volume(VolumeKind kind, fs::path scratch)
        : kind_(kind), scratch_(std::move(scratch)), mountPoint_(scratch_ / "volume")
    {
    }
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;
    ~Volume()
    {
        try {
            stop();
        } catch (const std::exception&) {
            // Already reported by the test's tear-down; the rest is undone below, lazily.
        }
        if (isMounted()) {
            try {
                run({"umount", "-l", mountPoint_.string()}, scratch_);
            } catch (const std::exception&) {
            }
        }
        if (daemon_ > 0) {
            killAndReap(daemon_);
        }
        if (!loopDevice_.empty()) {
            try {
                run({"losetup", "-d", loopDevice_}, scratch_);
            } catch (const std::exception&) {
            }
        }
    }

    // Makes the volume and mounts it; throws VolumeError.
    void start()
    {
        fs::create_directory(mountPoint_);
        if (kind_ == VolumeKind::folding) {
            fs::create_directory(scratch_ / "backing");
        } else {
            const fs::path image = scratch_ / "volume.img";
            writeFile(image.string(), {});
            fs::resize_file(image, std::uintmax_t{16} << 20);
            std::string device = run({"losetup", "--find", "--show", image.string()}, scratch_);
            device.erase(device.find_last_not_of(" \n") + 1);
            if (!device.starts_with("/dev/loop")) {
                throw VolumeError("losetup named no loop device: " + device);
            }
            loopDevice_ = device;
            if (kind_ == VolumeKind::exfat) {
                run({"mkfs.exfat", loopDevice_}, scratch_);
            } else {
                run({"mkntfs", "--quick", "--force", "--quiet", loopDevice_}, scratch_);
            }
        }
        mount();
    }

    // Unmounts and mounts again: what is read afterwards comes from the volume itself.
    void remount()
    {
        unmount();
        mount();
    }

    // Unmounts and lets the loop device go, throwing on failure; the destructor does it anyway,
    // quietly.
    void stop()
    {
        if (isMounted()) {
            unmount();
        }
        if (!loopDevice_.empty()) {
            const std::string device = std::exchange(loopDevice_, {});
            run({"losetup", "-d", device}, scratch_);
        }
    }

    const fs::path& root() const { return mountPoint_; }

private:
    void mount()
    {
        const std::string point = mountPoint_.string();
        switch (kind_) {
        case VolumeKind::exfat:
            run({"mount.exfat-fuse", loopDevice_, point}, scratch_);
            break;
        case VolumeKind::ntfs:
            run({"lowntfs-3g", "-o", "ignore_case", loopDevice_, point}, scratch_);
            break;
        case VolumeKind::folding:
            startDaemon();
            break;
        }
        if (!isMounted()) {
            throw VolumeError(std::string(nameOf(kind_)) + " volume is not mounted on " + point);
        }
    }

    void startDaemon()
    {
        daemon_ = startFuseDaemon(TARVIMO_FOLDING_FS,
                                  {(scratch_ / "backing").string(), mountPoint_.string()},
                                  scratch_ / "folding_fs.err");
    }

    void unmount()
    {
        run({"umount", mountPoint_.string()}, scratch_);
        // exfat-fuse and lowntfs-3g have written everything back when umount returns; the
        // folding file system writes through to its backing folder and ends once unmounted.
        if (daemon_ > 0) {
            int status = 0;
            if (!waitFor(daemon_, toolDeadlineMs, status)) {
                killAndReap(daemon_);
                daemon_ = 0;
                throw VolumeError("folding_fs.py did not end after umount");
            }
            daemon_ = 0;
        }
    }

    // A mount point is on another device than its folder, or (a dead FUSE mount) cannot be
    // looked at at all.
    bool isMounted() const
    {
        struct stat point;
        struct stat folder;
        if (::stat(scratch_.c_str(), &folder) != 0) {
            return false;
        }
        if (::stat(mountPoint_.c_str(), &point) != 0) {
            return errno == ENOTCONN;
        }
        return point.st_dev != folder.st_dev;
    }

    VolumeKind kind_;
    fs::path scratch_;
    fs::path mountPoint_;
    std::string loopDevice_;
    pid_t daemon_ = 0;
};

// Every file and folder on a volume, by path from its root: a file's bytes, a folder "/".
using Snapshot = std::map<std::string, Bytes>;

Snapshot snapshotOf(const fs::path& root)
{
    Snapshot snapshot;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = fs::relative(entry.path(), root).string();
        snapshot[path] = entry.is_directory() ? Bytes("/") : readFile(entry.path().string());
    }
    return snapshot;
}

// What differs between two snapshots, in words; empty when nothing does.
std::string changes(const Snapshot& before, const Snapshot& after)
{
    std::string said;
    for (const auto& [path, bytes] : after) {
        const auto old = before.find(path);
        if (old == before.end()) {
            said += "created " + path + " (" + std::to_string(bytes.size()) + " bytes); ";
        } else if (old->second != bytes) {
            said += "changed " + path + " (" + std::to_string(old->second.size()) + " -> " +
                    std::to_string(bytes.size()) + " bytes); ";
        }
    }
    for (const auto& [path, bytes] : before) {
        if (!after.contains(path)) {
            said += "removed " + path + "; ";
        }
    }
    return said;
}

// ---------------------------------------------------------------------------------------------
// The jobs

// Read through the source's own spelling; says how it differs rather than printing it whole.
void expectSourceAsItWas(const fs::path& source, const Bytes& text)
{
    const Bytes now = readFile(source.string());
    EXPECT_TRUE(now == text) << source.string() << " holds " << now.size() << " bytes, not its "
                             << text.size() << ", or other bytes";
}

// Twelve paragraphs of Chinese with Latin, full-width and Cyrillic letters among them, in UTF-8:
// at partChars characters a part, ten parts or more, so a part that is the source comes after
// parts that the job would already have written.
Bytes novel()
{
    Bytes text;
    for (int k = 1; k <= 12; ++k) {
        text +=
            "第" + std::to_string(k) + "段：三体 Book ｂｏｏｋ книга，风起云涌，大史与汪淼。\r\n";
    }
    return text;
}
constexpr std::int32_t partChars = 40;

SplitOutcome split(const fs::path& source, const fs::path& folder, const std::string& base)
{
    return splitIntoParts({u16(source.string()), u16(folder.string()), u"40", u16(base)},
                          partChars);
}

template <class Param> class OnVolume : public ::testing::TestWithParam<Param> {
protected:
    virtual VolumeKind kind() const = 0;

    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to attach loop devices and mount volumes";
        }
        ASSERT_GE(reference::plan(novel(), partChars).partCount, 10);
        volume_ = std::make_unique<Volume>(kind(), scratch_.path());
        try {
            volume_->start();
        } catch (const std::exception& error) {
            FAIL() << "cannot make the " << nameOf(kind()) << " volume: " << error.what();
        }
    }

    void TearDown() override
    {
        if (volume_) {
            try {
                volume_->stop();
            } catch (const std::exception& error) {
                ADD_FAILURE() << "cannot take the volume down: " << error.what();
            }
        }
        volume_.reset();
    }

    // A path on the volume; the root itself for "".
    fs::path at(std::string_view path) const
    {
        return path.empty() ? volume_->root() : volume_->root() / std::string(path);
    }

    // Writes a file on the volume, with the folders it lies in.
    void put(std::string_view path, const Bytes& bytes) const
    {
        fs::create_directories(at(path).parent_path());
        writeFile(at(path).string(), bytes);
    }

    // Mounts the volume again: everything read afterwards is what the volume holds.
    void settle()
    {
        try {
            volume_->remount();
        } catch (const std::exception& error) {
            FAIL() << "cannot mount the volume again: " << error.what();
        }
    }

    Snapshot snapshot() const { return snapshotOf(volume_->root()); }

    // Declared first, so the volume is taken down before its folder is removed.
    TempFolder scratch_;
    std::unique_ptr<Volume> volume_;
};

const std::vector<VolumeKind> allVolumes = {VolumeKind::exfat, VolumeKind::ntfs,
                                            VolumeKind::folding};

// ---------------------------------------------------------------------------------------------
// What each volume does with names: the ground the job cases stand on.

class VolumeNames : public OnVolume<VolumeKind> {
protected:
    VolumeKind kind() const override { return GetParam(); }
};

TEST_P(VolumeNames, FoldCaseBeyondAsciiAndGiveEachSpellingTheInodeTheDriverGives)
{
    // exfat-fuse numbers inodes by path, so each spelling has its own; NTFS and the folding
    // file system keep one inode per file, as the kernel's drivers do.
    const bool inodePerSpelling = kind() == VolumeKind::exfat;
    const std::vector<std::pair<std::string, std::string>> spellings = {
        {"Book1.txt", "bOOK1.TXT"},
        {"三体Ab7.txt", "三体aB7.txt"},
        {"ｂｏｏｋ1.txt", "ＢＯＯＫ1.txt"},
        {"книга2.txt", "КНИГА2.txt"},
        {"Shelf/book1.txt", "shelf/BOOK1.txt"}};
    for (const auto& [written, other] : spellings) {
        SCOPED_TRACE(written + " as " + other);
        put(written, "text of " + written);
        struct stat first;
        struct stat second;
        ASSERT_EQ(::stat(at(written).c_str(), &first), 0) << std::strerror(errno);
        ASSERT_EQ(::stat(at(other).c_str(), &second), 0) << std::strerror(errno);
        EXPECT_EQ(first.st_dev, second.st_dev);
        EXPECT_EQ(first.st_ino != second.st_ino, inodePerSpelling);
        EXPECT_EQ(readFile(at(other).string()), "text of " + written);
    }
    // One file for each pair; no spelling made a second one.
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(snapshot().size(), spellings.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Volumes, VolumeNames, ::testing::ValuesIn(allVolumes),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// Every one of these volumes is a FUSE file system, which readers pull out (user-space exFAT and
// NTFS drivers, phones): the job makes its parts durable there.
TEST_P(VolumeNames, LieOnAPullableMedium)
{
    put("shelf/book.txt", "text");
    const Descriptor folder(::open(at("shelf").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.get(), 0) << std::strerror(errno);
    EXPECT_TRUE(onPullableMedium(folder.get()));
}

// vfat's 8.3 short names, which of these volumes only the folding file system gives.
using ShortNames = VolumeNames;

TEST_P(ShortNames, AnswerForTheLongNamesInTheirOrder)
{
    put("Bookshelf.txt", "one");
    put("Bookshelves.txt", "two");
    struct stat longName;
    struct stat shortName;
    ASSERT_EQ(::stat(at("Bookshelves.txt").c_str(), &longName), 0) << std::strerror(errno);
    ASSERT_EQ(::stat(at("booksh~2.txt").c_str(), &shortName), 0) << std::strerror(errno);
    EXPECT_EQ(shortName.st_ino, longName.st_ino);
    EXPECT_EQ(readFile(at("BOOKSH~1.TXT").string()), "one");
    EXPECT_EQ(readFile(at("booksh~2.txt").string()), "two");
    EXPECT_FALSE(fs::exists(at("booksh~3.txt")));
}

INSTANTIATE_TEST_SUITE_P(Volumes, ShortNames, ::testing::Values(VolumeKind::folding),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// ---------------------------------------------------------------------------------------------
// Jobs with a part path that is the source in another spelling

struct JobCase {
    const char* name;
    const char* source;       // from the volume's root
    const char* outputFolder; // from the volume's root; "" is the root itself
    const char* base;
    // A file put beside the source before it, which must stay as it was too.
    const char* neighbour = nullptr;
    // Only on a volume that gives 8.3 short names.
    bool shortNames = false;
};

// Each case on each volume it applies to.
std::vector<std::tuple<VolumeKind, JobCase>> onEachVolume(const std::vector<JobCase>& cases)
{
    std::vector<std::tuple<VolumeKind, JobCase>> runs;
    for (const VolumeKind kind : allVolumes) {
        for (const JobCase& job : cases) {
            if (!job.shortNames || kind == VolumeKind::folding) {
                runs.emplace_back(kind, job);
            }
        }
    }
    return runs;
}

std::string runName(const ::testing::TestParamInfo<std::tuple<VolumeKind, JobCase>>& info)
{
    return std::string(nameOf(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

void PrintTo(const JobCase& job, std::ostream* out)
{
    *out << job.name;
}

class PartIsSource : public OnVolume<std::tuple<VolumeKind, JobCase>> {
protected:
    VolumeKind kind() const override { return std::get<0>(GetParam()); }
};

TEST_P(PartIsSource, FailsWithNothingWrittenAndTheSourceUnchanged)
{
    const JobCase& job = std::get<1>(GetParam());
    const Bytes text = novel();
    if (job.neighbour != nullptr) {
        put(job.neighbour, "a file the job may write into, and must put back\r\n");
    }
    put(job.source, text);
    const Snapshot before = snapshot();

    const SplitOutcome outcome = split(at(job.source), at(job.outputFolder), job.base);
    ASSERT_NO_FATAL_FAILURE(settle());

    const std::string detail = toUtf8(outcome.failureDetail);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, 0) << detail;
    EXPECT_NE(detail.find("就是源文件"), std::string::npos) << detail;
    expectSourceAsItWas(at(job.source), text);
    EXPECT_EQ(changes(before, snapshot()), "");
}

const std::vector<JobCase> partIsSourceCases = {
    {"Book1_book", "Book1.txt", "", "book"},
    {"Book1_BOOK", "Book1.txt", "", "BOOK"},
    // Parts 1 and 2 come before the one that is the source.
    {"book3_Book", "book3.txt", "", "Book"},
    {"BOOK2TXT_Book", "BOOK2.TXT", "", "Book"},
    {"SanTiAb7_SanTiaB", "三体Ab7.txt", "", "三体aB"},
    {"FullWidth", "ｂｏｏｋ1.txt", "", "ＢＯＯＫ"},
    {"Cyrillic", "книга2.txt", "", "КНИГА"},
    {"FolderInAnotherCase", "Shelf/book1.txt", "shelf", "book"},
    // booksh~1.txt is Bookshelf.txt, which part 1 goes into; booksh~2.txt is the source.
    {"ShortName", "Bookshelves.txt", "", "booksh~", "Bookshelf.txt", true},
};

INSTANTIATE_TEST_SUITE_P(Volumes, PartIsSource,
                         ::testing::ValuesIn(onEachVolume(partIsSourceCases)), runName);

// ---------------------------------------------------------------------------------------------
// Jobs beside the source that must split as anywhere else

// The spelling a snapshot lists a folder under, ASCII case aside, followed by "/"; "" for the root.
std::string listedSpelling(const Snapshot& snapshot, std::string_view folder)
{
    const auto sameLetters = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    for (const auto& [path, bytes] : snapshot) {
        if (!folder.empty() && bytes == "/" &&
            std::equal(path.begin(), path.end(), folder.begin(), folder.end(), sameLetters)) {
            return path + "/";
        }
    }
    return {};
}

class UnrelatedBase : public OnVolume<std::tuple<VolumeKind, JobCase>> {
protected:
    VolumeKind kind() const override { return std::get<0>(GetParam()); }
};

TEST_P(UnrelatedBase, SplitsIntoEveryPartAndLeavesTheSource)
{
    const JobCase& job = std::get<1>(GetParam());
    const Bytes text = novel();
    put(job.source, text);
    const Snapshot before = snapshot();

    const SplitOutcome outcome = split(at(job.source), at(job.outputFolder), job.base);
    ASSERT_NO_FATAL_FAILURE(settle());

    const std::vector<Bytes> parts = reference::partFiles(text, partChars);
    EXPECT_TRUE(outcome.completed) << toUtf8(outcome.failureDetail);
    EXPECT_EQ(outcome.partsWritten, std::int32_t(parts.size()));
    // The parts go into the folder as the volume spells it, and NTFS opened with ignore_case
    // lists every name in lower case (these bases are already).
    const std::string folder = listedSpelling(before, job.outputFolder);
    Snapshot expected = before;
    for (std::size_t k = 1; k <= parts.size(); ++k) {
        expected[folder + job.base + std::to_string(k) + ".txt"] = parts[k - 1];
    }
    EXPECT_EQ(changes(expected, snapshot()), "");
    expectSourceAsItWas(at(job.source), text);
}

const std::vector<JobCase> unrelatedCases = {
    {"Chapter", "Book1.txt", "", "chapter"},
    // book11.txt, book12.txt…: names that begin as the source's and are never the source.
    {"SourceNameAsBase", "Book1.txt", "", "book1"},
    {"BesideFolderInAnotherCase", "Shelf/book1.txt", "shelf", "novel"},
};

INSTANTIATE_TEST_SUITE_P(Volumes, UnrelatedBase, ::testing::ValuesIn(onEachVolume(unrelatedCases)),
                         runName);

// ---------------------------------------------------------------------------------------------
// A base name the volume cannot hold in every part's name

class TooLongBase : public OnVolume<VolumeKind> {
protected:
    VolumeKind kind() const override { return GetParam(); }
};

TEST_P(TooLongBase, FailsBeforeAnyPartIsWritten)
{
    // 250 letters: parts 1 to 9 have names of 255 characters, which each volume holds; part 10's
    // name is one longer.
    const std::string base(250, 'a');
    const Bytes text = novel();
    put("novel.txt", text);
    const Snapshot before = snapshot();

    const SplitOutcome outcome = split(at("novel.txt"), at(""), base);
    ASSERT_NO_FATAL_FAILURE(settle());

    const std::string detail = toUtf8(outcome.failureDetail);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.partsWritten, 0) << detail;
    EXPECT_NE(detail.find("太长"), std::string::npos) << detail;
    EXPECT_EQ(changes(before, snapshot()), "");
}

INSTANTIATE_TEST_SUITE_P(Volumes, TooLongBase, ::testing::ValuesIn(allVolumes),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

} // namespace
} // namespace tarvimo
