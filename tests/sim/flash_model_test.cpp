#include "instrument-sim/crc16.h"
#include "instrument-sim/flash_model.h"

#include <gtest/gtest.h>
#include <string_view>

namespace fwup::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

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
    FlashModel flash({0x1000, 0x20}, {0x8000, 0x10});
    EXPECT_EQ(flash.regionCount(), 2);
    EXPECT_EQ(flash.sealAddress(), 0x1020u);
    EXPECT_FALSE(flash.firstNonBlank());
    flash.writeSeal();
    ASSERT_TRUE(flash.program(0x8000, Bytes{0x11}) == std::nullopt);

    const Bytes dump = flash.dump();
    ASSERT_EQ(dump.size(), 0x20u + 4 + 0x10);
    EXPECT_EQ(Bytes(dump.begin() + 0x20, dump.begin() + 0x24), (Bytes{0x21, 0x43, 0x65, 0x87}));
    EXPECT_EQ(dump[0x24], 0x11);
    EXPECT_EQ(flash.seal(), sealMarker);
}

TEST(SimFlash, ProgrammingOnlyClearsBits) {
    FlashModel flash({0x1000, 0x100});
    EXPECT_FALSE(flash.program(0x1000, Bytes{0xF0, 0x0F, 0xFF, 0xFF}));
    EXPECT_FALSE(flash.program(0x1000, Bytes{0x30, 0x0F, 0xFF, 0xFF})); // clears more bits
    EXPECT_FALSE(flash.program(0x1000, Bytes{0x30, 0x0F, 0xFF, 0xFF})); // same again
    EXPECT_EQ(flash.wordAt(0x1000), 0xFFFF0F30u);
    EXPECT_EQ(flash.firstNonBlank()->address, 0x1000u);
}

TEST(SimFlash, ZeroToOneIsRefusedWithWordAddressAndDatumAndChangesNothing) {
    FlashModel flash({0x1000, 0x100});
    ASSERT_FALSE(flash.program(0x1008, Bytes{0xFF, 0xFF, 0x00, 0xFF}));
    const auto failure = flash.program(0x1000, Bytes{0x00, 0x00, 0x00, 0x00,   // fine
                                                     0x11, 0x22, 0x33, 0x44,   // fine
                                                     0x55, 0x66, 0x77, 0x88}); // 0x00 -> 0x77
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->address, 0x1008u);
    EXPECT_EQ(failure->datum, 0x88776655u);
    EXPECT_EQ(flash.wordAt(0x1000), 0xFFFFFFFFu); // all or nothing
    EXPECT_EQ(flash.wordAt(0x1008), 0xFF00FFFFu);
}

TEST(SimFlash, EraseClearsEverythingIncludingTheSeal) {
    FlashModel flash({0x1000, 0x100}, {0x4000, 0x100});
    ASSERT_FALSE(flash.program(0x4010, Bytes{0x00}));
    flash.writeSeal();
    ASSERT_EQ(flash.firstNonBlank()->address, 0x1100u); // the seal word
    flash.erase();
    EXPECT_FALSE(flash.firstNonBlank());
    EXPECT_EQ(flash.seal(), 0xFFFFFFFFu);
}

TEST(SimFlash, ReadableCoversTheSealWritableOnlyTheRegions) {
    FlashModel flash({0x1000, 0x100});
    EXPECT_TRUE(flash.readable(0x10FC, 8));
    EXPECT_FALSE(flash.readable(0x10FC, 9));
    EXPECT_TRUE(flash.writable(0x10FC, 4));
    EXPECT_FALSE(flash.writable(0x10FC, 8));
    EXPECT_FALSE(flash.writable(0x0FFC, 8));
}

TEST(SimFlash, LayoutChecks) {
    EXPECT_EQ(FlashModel::checkLayout({0x104000, 0x7BFFC}, {}), "");
    EXPECT_EQ(FlashModel::checkLayout({0x104000, 0x7BFFC}, {0x180000, 0x1000}), "");
    EXPECT_NE(FlashModel::checkLayout({0x104000, 0}, {}), "");
    EXPECT_NE(FlashModel::checkLayout({0xFFFFF000, 0x1000}, {}), ""); // no room for the seal
    EXPECT_NE(FlashModel::checkLayout({0x104000, 0x7BFFC}, {0x17FFFC, 0x10}), ""); // on the seal
    EXPECT_NE(FlashModel::checkLayout({0x104000, 0x1000}, {0x100000, 0x5000}), "");
}

} // namespace
} // namespace fwup::sim
