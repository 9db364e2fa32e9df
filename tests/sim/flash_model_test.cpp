/*
 * Tests FlashModel, the simulated flash the instruments program, and the CRC-16 the simulator
 * uses. The model has one or two regions plus a four-byte seal word after region 0 or after region
 * 1. program only clears bits, and it refuses the whole write if any bit would go from 0 to 1.
 * erase runs in steps, the seal first and then the sectors in address order. dump lays the regions
 * and seal out as one image; keepIn passes every change to a FlashStore at its offset in that
 * image, and restore loads such an image back.
 */
#include "instrument-sim/crc16.h"
#include "instrument-sim/flash_model.h"

#include <functional>
#include <gtest/gtest.h>
#include <string_view>
#include <utility>

namespace fwup::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// crc16 over the whole buffer and a Crc16 fed one byte and then a span must agree, so the value
// does not depend on how the input is split.
TEST(SimCrc16, AbcGivesTheBootloaderValue) {
    constexpr std::string_view abc = "abc";
    const Bytes bytes(abc.begin(), abc.end());
    EXPECT_EQ(crc16(bytes), 0xD278);

    Crc16 split;
    split.feed(bytes[0]);
    split.feed(std::span(bytes).subspan(1));
    EXPECT_EQ(split.value(), 0xD278);
}

TEST(SimFlash, StartsErasedWithRegionZeroThenSealInTheDump) {
    // Without a seal place, the seal word follows region 0: 0x1000 + 0x20 = 0x1020.
    FlashModel flash({0x1000, 0x20}, {0x8000, 0x10});
    EXPECT_EQ(flash.regionCount(), 2);
    EXPECT_EQ(flash.sealAddress(), 0x1020u);
    EXPECT_FALSE(flash.firstNonBlank());
    flash.writeSeal();
    // A successful program returns nullopt.
    ASSERT_TRUE(flash.program(0x8000, Bytes{0x11}) == std::nullopt);

    const Bytes dump = flash.dump();
    // The dump is 0x20 bytes of region 0, the 4-byte seal, then 0x10 bytes of region 1, so region
    // 1's first byte sits at dump offset 0x24.
    ASSERT_EQ(dump.size(), 0x20u + 4 + 0x10);
    EXPECT_EQ(Bytes(dump.begin() + 0x20, dump.begin() + 0x24), (Bytes{0x21, 0x43, 0x65, 0x87}));
    EXPECT_EQ(dump[0x24], 0x11);
    EXPECT_EQ(flash.seal(), sealMarker);
}

TEST(SimFlash, ProgrammingOnlyClearsBits) {
    FlashModel flash({0x1000, 0x100});
    EXPECT_FALSE(flash.program(0x1000, Bytes{0xF0, 0x0F, 0xFF, 0xFF}));
    // 0x30 only clears bits already set in 0xF0, and rewriting the same bytes changes nothing, so
    // both writes succeed.
    EXPECT_FALSE(flash.program(0x1000, Bytes{0x30, 0x0F, 0xFF, 0xFF})); // clears more bits
    EXPECT_FALSE(flash.program(0x1000, Bytes{0x30, 0x0F, 0xFF, 0xFF})); // same again
    // Read little-endian, the bytes 0x30, 0x0F, 0xFF, 0xFF give 0xFFFF0F30.
    EXPECT_EQ(flash.wordAt(0x1000), 0xFFFF0F30u);
    EXPECT_EQ(flash.firstNonBlank()->address, 0x1000u);
}

TEST(SimFlash, ZeroToOneIsRefusedWithWordAddressAndDatumAndChangesNothing) {
    FlashModel flash({0x1000, 0x100});
    ASSERT_FALSE(flash.program(0x1008, Bytes{0xFF, 0xFF, 0x00, 0xFF}));
    // The first two words are fine against erased flash. The third meets 0xFF00FFFF at 0x1008,
    // where its byte 0x77 would need bits of 0x00 back to 1.
    const auto failure = flash.program(0x1000, Bytes{0x00, 0x00, 0x00, 0x00,   // fine
                                                     0x11, 0x22, 0x33, 0x44,   // fine
                                                     0x55, 0x66, 0x77, 0x88}); // 0x00 -> 0x77
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->address, 0x1008u);
    // The failure names the word's address and the whole offending word read little-endian.
    EXPECT_EQ(failure->datum, 0x88776655u);
    // The valid first word was not written either.
    EXPECT_EQ(flash.wordAt(0x1000), 0xFFFFFFFFu); // all or nothing
    EXPECT_EQ(flash.wordAt(0x1008), 0xFF00FFFFu);
}

TEST(SimFlash, EraseClearsEverythingIncludingTheSeal) {
    FlashModel flash({0x1000, 0x100}, {0x4000, 0x100});
    ASSERT_FALSE(flash.program(0x4010, Bytes{0x00}));
    flash.writeSeal();
    // The seal at 0x1100 lies below region 1's byte at 0x4010, so it is the first non-blank byte
    // found.
    ASSERT_EQ(flash.firstNonBlank()->address, 0x1100u); // the seal word
    flash.erase();
    EXPECT_FALSE(flash.firstNonBlank());
    EXPECT_EQ(flash.seal(), 0xFFFFFFFFu);
}

// The two places of the seal: after region 0 (SWIFTPROBE), after region 1 with spare bytes
// behind it (TARVO Dosemeter).
struct Layout {
    const char* name;
    FlashRange region0;
    FlashRange region1;
    SealPlace seal;
};

// Both seal places, each with three sectors in region 0; 0x2800 rounds up to three.
const Layout layouts[] = {
    {"seal after region 0", {0x104000, 0x3000}, {}, {}},
    {"seal after region 1", {0x20000, 0x2800}, {0x80000, 0x100}, {1, 4}},
};

// A flash of the layout with every byte programmed and the seal written.
void fill(FlashModel& flash) {
    // An ASSERT failure here ends only fill; the calling test carries on.
    for (int i = 0; i < flash.regionCount(); ++i)
        ASSERT_FALSE(flash.program(flash.region(i).start, Bytes(flash.region(i).length, 0x5A)));
    flash.writeSeal();
}

// An erase cut short anywhere leaves no seal: the seal word goes first, then the sectors in
// address order; all the steps leave everything erased.
TEST(SimFlash, EraseRunsInStepsWithTheSealFirst) {
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        FlashModel flash(layout.region0, layout.region1, layout.seal);
        fill(flash);
        const std::size_t steps = flash.eraseSteps();
        // One step for the seal, one per sector of region 0 (3 in both layouts) and one for region
        // 1 when it exists: 4 and 5 steps.
        ASSERT_EQ(steps, 1 + 3 + (layout.region1.length ? 1u : 0u));

        // erase(n) runs the first n steps. With 1, only the seal goes and region 0 still holds
        // 0x5A.
        flash.erase(1);
        EXPECT_EQ(flash.seal(), 0xFFFFFFFFu);
        EXPECT_FALSE(flash.sealed());
        EXPECT_EQ(flash.byteAt(layout.region0.start), 0x5A) << "the sectors come after the seal";

        // Two steps reach the first sector: its last byte is erased, while the next sector's first
        // byte is not.
        flash.erase(2);
        EXPECT_EQ(flash.byteAt(layout.region0.start + FlashModel::sectorSize - 1), 0xFF);
        EXPECT_EQ(flash.byteAt(layout.region0.start + FlashModel::sectorSize), 0x5A);

        flash.erase();
        EXPECT_FALSE(flash.firstNonBlank());
    }
}

// What a store is told, in the order it is told.
struct RecordingStore final : FlashStore {
    void store(std::size_t offset, std::span<const std::uint8_t> bytes) override {
        writes.emplace_back(offset, Bytes(bytes.begin(), bytes.end()));
    }
    // The writes applied to `image`.
    Bytes replayedOn(Bytes image) const {
        // Writes are applied in the order received, so a later write at the same offset overwrites
        // an earlier one, as in a file.
        for (const auto& [offset, bytes] : writes) {
            EXPECT_LE(offset + bytes.size(), image.size());
            std::copy(bytes.begin(), bytes.end(),
                      image.begin() + static_cast<std::ptrdiff_t>(offset));
        }
        return image;
    }
    std::vector<std::pair<std::size_t, Bytes>> writes;
};

// A file that took every change holds what the flash dumps after each of them, and a flash
// restored from that is the same flash.
TEST(SimFlash, EveryChangeReachesTheStoreAtItsPlaceInTheDump) {
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        FlashModel flash(layout.region0, layout.region1, layout.seal);
        fill(flash);
        const Bytes start = flash.dump();
        ASSERT_EQ(start.size(), flash.dumpSize());
        RecordingStore store;
        // From here on every change reaches the store; start is the image its writes are replayed
        // over.
        flash.keepIn(&store);

        // A half erase, a full erase, a program of the last word and a seal, each checked by
        // replay before the next.
        const auto changes = {
            std::function<void()>([&] { flash.erase(flash.eraseSteps() / 2); }),
            std::function<void()>([&] { flash.erase(); }),
            std::function<void()>([&] {
                ASSERT_FALSE(flash.program(flash.lastWordAddress(), Bytes{1, 2, 3, 4}));
            }),
            std::function<void()>([&] { flash.writeSeal(); }),
        };
        for (const auto& change : changes) {
            change();
            EXPECT_TRUE(store.replayedOn(start) == flash.dump());
        }
        FlashModel again(layout.region0, layout.region1, layout.seal);
        // restore takes an image of dumpSize bytes and gives back the same flash, seal included.
        ASSERT_TRUE(again.restore(store.replayedOn(start)));
        EXPECT_TRUE(again.dump() == flash.dump());
        EXPECT_TRUE(again.sealed());
        // An image one byte short is refused.
        EXPECT_FALSE(again.restore(Bytes(flash.dumpSize() - 1, 0xFF))) << "a part of a flash";
    }
}

TEST(SimFlash, ReadableCoversTheSealWritableOnlyTheRegions) {
    FlashModel flash({0x1000, 0x100});
    // Region 0 ends at 0x1100 and the seal takes 0x1100–0x1103, so 8 bytes read from 0x10FC fit
    // and 9 do not.
    EXPECT_TRUE(flash.readable(0x10FC, 8));
    EXPECT_FALSE(flash.readable(0x10FC, 9));
    // Writes may touch only the region: 4 bytes from 0x10FC end at 0x1100, 8 would reach the seal,
    // and 0x0FFC starts below region 0.
    EXPECT_TRUE(flash.writable(0x10FC, 4));
    EXPECT_FALSE(flash.writable(0x10FC, 8));
    EXPECT_FALSE(flash.writable(0x0FFC, 8));
}

TEST(SimFlash, LayoutChecks) {
    EXPECT_EQ(FlashModel::checkLayout({0x104000, 0x7BFFC}, {}), "");
    EXPECT_EQ(FlashModel::checkLayout({0x104000, 0x7BFFC}, {0x180000, 0x1000}), "");
    // Refused: an empty region 0; a region ending at 0x100000000, which leaves no room for the
    // seal; a region 1 at 0x17FFFC, where the seal after 0x104000 + 0x7BFFC lies; and a region 1
    // of 0x100000–0x104FFF, which overlaps region 0.
    EXPECT_NE(FlashModel::checkLayout({0x104000, 0}, {}), "");
    EXPECT_NE(FlashModel::checkLayout({0xFFFFF000, 0x1000}, {}), ""); // no room for the seal
    EXPECT_NE(FlashModel::checkLayout({0x104000, 0x7BFFC}, {0x17FFFC, 0x10}), ""); // on the seal
    EXPECT_NE(FlashModel::checkLayout({0x104000, 0x1000}, {0x100000, 0x5000}), "");
}

} // namespace
} // namespace fwup::sim
