// Part names that lead to one file: hard and symbolic links between them, made before the job,
// from an earlier part to a later one and back, and into another folder. Every file gets the
// pieces of the parts that lead to it appended in the order of the parts' numbers, after what
// it held, whichever buffers the pieces came from.

#include "engine.h"
#include "engine_limits.h"
#include "reference_cutter.h"
#include "test_files.h"
#include "text_conv.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace tarvimo {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempFolder;
using testing::u16;
using testing::writeFile;
using Bytes = std::string;

struct TextCase {
    const char* name;
    Bytes text;
    std::int32_t n;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each group of parts leads to one file (its first member's target, from out/), which holds
// before the job what `before` says (nothing: it does not exist).
struct Group {
    std::vector<int> parts;
    std::string file;
    std::optional<Bytes> before;
};

const std::vector<Group> groups = {
    // A later part linked to an earlier one that exists.
    {{1, 2}, "part1.txt", "旧的第一份\r\n"},
    // An earlier part linked to a later one that does not exist yet: writing the earlier one
    // creates it, and the later one appends.
    {{3, 4}, "part4.txt", std::nullopt},
    // Hard links, either way round.
    {{5, 6}, "part5.txt", "five\r\n"},
    {{7, 8}, "part8.txt", "eight\r\n"},
    // Two parts, not neighbours, linked into another folder to a file that does not exist.
    {{9, 11}, "sub/nine.txt", std::nullopt},
};

void layOut(const std::string& out)
{
    fs::create_directories(out + "/sub");
    writeFile(out + "/part1.txt", *groups[0].before);
    fs::create_symlink("part1.txt", out + "/part2.txt");
    fs::create_symlink("part4.txt", out + "/part3.txt");
    writeFile(out + "/part5.txt", *groups[2].before);
    fs::create_hard_link(out + "/part5.txt", out + "/part6.txt");
    writeFile(out + "/part8.txt", *groups[3].before);
    fs::create_hard_link(out + "/part8.txt", out + "/part7.txt");
    fs::create_symlink("sub/nine.txt", out + "/part9.txt");
    fs::create_symlink(out + "/sub/nine.txt", out + "/part11.txt");
}

class LinkedParts : public ::testing::TestWithParam<TextCase> {};

TEST_P(LinkedParts, GetTheirPiecesAppendedInTheOrderOfTheirNumbers)
{
    const TextCase& c = GetParam();
    ASSERT_GT(c.text.size(), 3 * readBufferSize);
    const std::vector<Bytes> parts = reference::partFiles(c.text, c.n);
    ASSERT_GE(parts.size(), 12U);
    TempFolder temp;
    const std::string out = temp / "out";
    writeFile(temp / "source.txt", c.text);
    layOut(out);

    const SplitOutcome outcome =
        splitIntoParts({u16(temp / "source.txt"), u16(out), u"1", u"part"}, c.n);

    ASSERT_TRUE(outcome.completed) << toUtf8(outcome.failureDetail);
    EXPECT_EQ(outcome.partsWritten, std::int32_t(parts.size()));
    std::map<int, Bytes> expected;
    for (const Group& group : groups) {
        Bytes file = group.before.value_or("");
        for (const int k : group.parts) {
            file += parts[std::size_t(k - 1)];
        }
        EXPECT_EQ(readFile(out + "/" + group.file), file) << group.file;
        for (const int k : group.parts) {
            expected[k] = file;
        }
    }
    for (std::size_t k = 1; k <= parts.size(); ++k) {
        const Bytes due = expected.contains(int(k)) ? expected[int(k)] : parts[k - 1];
        EXPECT_EQ(readFile(out + "/part" + std::to_string(k) + ".txt"), due) << "part " << k;
    }
    // The links are as they were.
    for (const char* link : {"part2.txt", "part3.txt", "part9.txt", "part11.txt"}) {
        EXPECT_TRUE(fs::is_symlink(out + "/" + link)) << link;
    }
    EXPECT_EQ(fs::hard_link_count(out + "/part5.txt"), 2U);
    EXPECT_EQ(fs::hard_link_count(out + "/part8.txt"), 2U);
}

// Parts of a few buffers' worth each, so that pieces come from several buffers, and several
// parts from one.
INSTANTIATE_TEST_SUITE_P(
    Texts, LinkedParts,
    ::testing::Values(TextCase{"Gb18030", testing::gbHanzi(4 * readBufferSize / 2, 7),
                               std::int32_t(readBufferSize / 6)},
                      TextCase{"Utf8",
                               testing::repeatedUtf8(u"风起云涌，大史与汪淼走进夜色 Book，",
                                                     3 * readBufferSize / 2),
                               std::int32_t(readBufferSize / 9)}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarvimo
