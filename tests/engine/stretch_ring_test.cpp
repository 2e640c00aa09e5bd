// The hand-over between the reading and the writing thread, on its own: what is given is taken
// in order with its buffer's bytes, a full ring holds the reading side until a buffer comes
// back, the end of a pass is taken after everything before it, and a stop (on an exception of
// either side) ends every wait. A hang fails the test at the time limit ctest gives it.

#include "stretch_ring.h"

#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace tarvimo {
namespace {

Stretch bytesIn(std::size_t slot, std::int64_t offset)
{
    Stretch stretch;
    stretch.slot = slot;
    stretch.offset = offset;
    stretch.size = 1;
    stretch.cuts = {offset + 1};
    return stretch;
}

Stretch ending(Stretch::Kind kind)
{
    Stretch last;
    last.kind = kind;
    last.partCount = 7;
    return last;
}

// Many more stretches than buffers, from one thread to the other: each taken once, in the order
// given, with the byte its buffer was given with, and the end after the last of them.
TEST(StretchRing, HandsEveryStretchOverInOrderWithItsBuffer)
{
    for (const std::size_t slots : {std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
        StretchRing ring(slots, 4);
        const int count = 1000;
        std::thread reader([&] {
            for (int i = 0; i < count; ++i) {
                const std::optional<std::size_t> slot = ring.emptySlot();
                ASSERT_TRUE(slot.has_value());
                ring.buffer(*slot)[0] = static_cast<unsigned char>(i);
                ring.give(bytesIn(*slot, i));
            }
            ring.finish(ending(Stretch::Kind::end));
        });
        int taken = 0;
        std::optional<Stretch> stretch;
        while ((stretch = ring.take()) && stretch->kind == Stretch::Kind::bytes) {
            EXPECT_EQ(stretch->offset, taken) << slots << " slots";
            EXPECT_EQ(stretch->cuts, std::vector<std::int64_t>{taken + 1});
            EXPECT_EQ(ring.buffer(stretch->slot)[0], static_cast<unsigned char>(taken));
            ++taken;
            ring.giveBack(stretch->slot);
        }
        reader.join();
        EXPECT_EQ(taken, count) << slots << " slots";
        ASSERT_TRUE(stretch.has_value());
        EXPECT_EQ(stretch->kind, Stretch::Kind::end);
        EXPECT_EQ(stretch->partCount, 7);
        // Nothing after the end, however often asked.
        EXPECT_FALSE(ring.take().has_value());
        EXPECT_FALSE(ring.take().has_value());
    }
}

// Every buffer given and none back: the reading side gets a buffer again only as the writing
// side gives one back, that very buffer, however the two threads meet.
TEST(StretchRing, AFullRingHoldsTheReadingSideUntilBuffersComeBack)
{
    StretchRing ring(3, 4);
    for (int i = 0; i < 3; ++i) {
        ring.give(bytesIn(*ring.emptySlot(), i));
    }
    const std::optional<Stretch> first = ring.take();
    ASSERT_TRUE(first.has_value());
    ring.giveBack(first->slot);
    EXPECT_EQ(ring.emptySlot(), first->slot);
    ring.give(bytesIn(first->slot, 3));

    // The ring is full again; the reading side waits for three more, then ends the pass, while
    // the writing side takes and gives back everything, as the writing thread does.
    std::multiset<std::size_t> got;
    std::thread reader([&] {
        for (int i = 0; i < 3; ++i) {
            const std::optional<std::size_t> slot = ring.emptySlot();
            ASSERT_TRUE(slot.has_value());
            got.insert(*slot);
        }
        ring.finish(ending(Stretch::Kind::end));
    });
    for (int i = 0; i < 3; ++i) {
        const std::optional<Stretch> stretch = ring.take();
        ASSERT_TRUE(stretch.has_value());
        EXPECT_EQ(stretch->offset, i + 1);
        ring.giveBack(stretch->slot);
    }
    const std::optional<Stretch> last = ring.take();
    reader.join();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->kind, Stretch::Kind::end);
    EXPECT_EQ(got, (std::multiset<std::size_t>{0, 1, 2}));
}

// The end of a pass, of whatever kind, is taken after everything given before it, even when it
// was given before the writing side took any of it.
TEST(StretchRing, TheEndComesAfterEveryStretchGivenBeforeIt)
{
    for (const Stretch::Kind kind :
         {Stretch::Kind::end, Stretch::Kind::sourceFailed, Stretch::Kind::notUtf8,
          Stretch::Kind::stopped, Stretch::Kind::cancelled}) {
        StretchRing ring(2, 4);
        for (int i = 0; i < 2; ++i) {
            ring.give(bytesIn(*ring.emptySlot(), i));
        }
        ring.finish(ending(kind));
        for (int i = 0; i < 2; ++i) {
            const std::optional<Stretch> stretch = ring.take();
            ASSERT_TRUE(stretch.has_value());
            EXPECT_EQ(stretch->kind, Stretch::Kind::bytes);
            EXPECT_EQ(stretch->offset, i);
        }
        const std::optional<Stretch> last = ring.take();
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(last->kind, kind);
        EXPECT_FALSE(ring.take().has_value());
    }
}

// An input with nothing in it: the end alone.
TEST(StretchRing, AnEmptyPassHandsOverItsEndAlone)
{
    StretchRing ring(1, 1);
    ring.finish(ending(Stretch::Kind::end));
    const std::optional<Stretch> last = ring.take();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->kind, Stretch::Kind::end);
    EXPECT_FALSE(ring.take().has_value());
}

// The writing side throws while the reading side waits for a buffer that will never come back:
// its stop ends that wait, and nothing is handed over after it.
TEST(StretchRing, AStopFromTheWritingSideEndsTheReadingSidesWait)
{
    StretchRing ring(2, 4);
    std::optional<std::size_t> afterStop = 99;
    std::thread reader([&] {
        for (int i = 0;; ++i) {
            const std::optional<std::size_t> slot = ring.emptySlot();
            if (!slot) {
                afterStop = slot;
                return;
            }
            ring.give(bytesIn(*slot, i));
        }
    });
    std::thread writer([&] {
        try {
            const std::optional<Stretch> stretch = ring.take();
            ASSERT_TRUE(stretch.has_value());
            throw std::runtime_error("the writing failed");
        } catch (const std::runtime_error&) {
            ring.stop();
        }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(afterStop, std::nullopt);
    EXPECT_FALSE(ring.take().has_value());
    ring.give(bytesIn(0, 5));
    ring.finish(ending(Stretch::Kind::end));
    EXPECT_FALSE(ring.take().has_value());
}

// The reading side throws: its stop ends the writing side's wait for the next stretch, and
// what was given but not taken is no longer handed over.
TEST(StretchRing, AStopFromTheReadingSideEndsTheWritingSidesWait)
{
    StretchRing ring(2, 4);
    std::optional<Stretch> taken = bytesIn(0, 0);
    std::thread writer([&] { taken = ring.take(); });
    try {
        throw std::runtime_error("the reading failed");
    } catch (const std::runtime_error&) {
        ring.stop();
    }
    writer.join();
    EXPECT_FALSE(taken.has_value());

    StretchRing given(2, 4);
    given.give(bytesIn(*given.emptySlot(), 0));
    given.stop();
    EXPECT_FALSE(given.take().has_value());
    EXPECT_FALSE(given.emptySlot().has_value());
}

} // namespace
} // namespace tarvimo
