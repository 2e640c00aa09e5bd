// Real faults before a job writes a byte: paths the system refuses (a folder that is missing, a
// file where a folder should be, a path or a name too long for the disk) and part paths that
// lead back to the source through the base name, a linked folder or the source path's own
// spelling. Each case checks the detail, the parts finished and that every file that was there
// before keeps its bytes (the finished parts only gain their pieces).

#include "engine.h"
#include "job_snapshot.h"
#include "test_files.h"
#include "text_conv.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>

namespace tarvimo {
namespace {

using testing::asciiPieces;
using testing::Bytes;
using testing::differences;
using testing::Snapshot;
using testing::snapshot;
using testing::TempFolder;
using testing::u16;
using testing::withParts;
using testing::writeFile;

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

} // namespace
} // namespace tarvimo
