/*
 * Checks that lines of a mount table, in the layout of /proc/self/mountinfo, parse into
 * MountInfoEntry fields, that octal escapes in paths are undone, and that a whole table file is
 * read. Each fixture line carries its expected fields and whether it should parse at all. That one
 * list drives both the per-line test and the whole-file test.
 */
#include "../mount_fixture.h"
#include "mount_info.h"
#include "test_files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tarvimo {
namespace {

TEST(MountInfo, ReadsEachLineOfTheTable)
{
    for (const FixtureMountLine& line : fixtureMountLines) {
        const std::optional<MountInfoEntry> mount = parseMountInfoLine(line.text);
        // ASSERT stops the test when parsing succeeds or fails against expectation, because the
        // field checks below would otherwise read an empty optional.
        ASSERT_EQ(mount.has_value(), line.readable) << line.text;
        if (!mount) {
            continue;
        }
        EXPECT_EQ(mount->id, line.id) << line.text;
        EXPECT_EQ(mount->parentId, line.parentId) << line.text;
        EXPECT_EQ(mount->device, line.device) << line.text;
        EXPECT_EQ(mount->root, line.root) << line.text;
        EXPECT_EQ(mount->mountPoint, line.mountPoint) << line.text;
        EXPECT_EQ(mount->type, line.type) << line.text;
        EXPECT_EQ(mount->source, line.source) << line.text;
    }
}

// Only a backslash with three octal digits is an escape; anything else stays as written.
TEST(MountInfo, UnescapesOnlyWholeOctalEscapes)
{
    // Each written path becomes the mount point field of an otherwise fixed line. The meant column
    // is what the parser must return for it.
    const struct {
        const char* written;
        const char* meant;
    } names[] = {
        {"/a\\040b", "/a b"},   {"/a\\134\\040", "/a\\ "}, {"/end\\04", "/end\\04"},
        {"/end\\", "/end\\"},   {"/a\\089", "/a\\089"},    {"/\\344\\271\\246", "/书"},
        {"/a\\\\040", "/a\\ "},
    };
    for (const auto& name : names) {
        // Fields in order: id 1, parent 0, device 8:1, root /, mount point, options, the separator
        // dash, type ext4, source /dev/a, and super options.
        const std::string line = std::string("1 0 8:1 / ") + name.written + " rw - ext4 /dev/a rw";
        const std::optional<MountInfoEntry> mount = parseMountInfoLine(line);
        ASSERT_TRUE(mount.has_value()) << line;
        EXPECT_EQ(mount->mountPoint, name.meant) << line;
    }
}

TEST(MountInfo, ReadsATableFileWholeAndNothingWhereThereIsNone)
{
    testing::TempFolder folder;
    const std::filesystem::path table = folder / "mountinfo";
    testing::writeFile(table, fixtureTable());
    std::vector<std::string> mountPoints;
    for (const MountInfoEntry& mount : readMountInfo(table)) {
        mountPoints.push_back(mount.mountPoint);
    }
    std::vector<std::string> readable;
    for (const FixtureMountLine& line : fixtureMountLines) {
        if (line.readable) {
            readable.push_back(line.mountPoint);
        }
    }
    // Reading the file must give exactly the readable fixture lines' mount points, in their order.
    EXPECT_EQ(mountPoints, readable);
    // A missing file yields an empty list rather than an error.
    EXPECT_TRUE(readMountInfo(folder / "missing").empty());
    // The kernel's own table always holds the root.
    bool root = false;
    // The check against the live system table shows the reader works on a real kernel file, not
    // only the fixture.
    for (const MountInfoEntry& mount : readMountInfo("/proc/self/mountinfo")) {
        root = root || mount.mountPoint == "/";
    }
    EXPECT_TRUE(root);
}

} // namespace
} // namespace tarvimo
