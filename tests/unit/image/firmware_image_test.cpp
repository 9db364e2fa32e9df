/*
 * Exercises FirmwareImage as a sparse byte store keyed by 32-bit address: addBlock keeps sorted
 * regions, joining blocks that touch and refusing any overlap, and single-byte writes wait in a
 * queue until commitWrites folds them into regions. byteAt returns -1 for an unheld byte and a
 * value with bit 8 set for a queued one, while readBlock and readFilled put 0xFF in gaps. Every
 * loaded byte equals pattern(address), so helpers can re-check content after any merge from
 * addresses alone. Parameter tables cover layout, overlap and readBlock cases; other tests cover
 * the top address, the change count, the operation table and locking.
 */
#include "image/firmware_image.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

namespace fwup {
namespace {

// Base address for most tests; the tables give offsets from it.
constexpr std::uint32_t A = 0x08004000;

// Every test byte is a function of its address, so contents can be checked after any merge.
std::uint8_t pattern(std::uint32_t address) {
    // Mixing in address>>8 stops the bytes repeating every 256 addresses, so data shifted by a
    // multiple of 256 does not read back the same.
    return static_cast<std::uint8_t>((address * 7) ^ (address >> 8) ^ 0x5A);
}

std::vector<std::uint8_t> patternBlock(std::uint32_t address, std::uint32_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint32_t i = 0; i < size; ++i)
        bytes[i] = pattern(address + i);
    return bytes;
}

// Returns addBlock's result: 0 when the block is accepted, -1 when it is refused.
int add(FirmwareImage& image, std::uint32_t address, std::uint32_t size) {
    auto bytes = patternBlock(address, size);
    return image.addBlock(address, bytes.data(), size);
}

std::vector<RegionSpan> regionsOf(FirmwareImage& image) {
    std::vector<RegionSpan> spans;
    // regionAt gives a value that tests false past the last region, which ends the loop.
    for (std::uint32_t i = 0; auto span = image.regionAt(i); ++i)
        spans.push_back(*span);
    return spans;
}

void expectPatternAt(FirmwareImage& image, std::uint32_t start, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i) {
        // ASSERT_EQ returns from the helper at the first wrong byte, and the message gives that
        // address in hex.
        ASSERT_EQ(image.byteAt(start + i), pattern(start + i)) << "at 0x" << std::hex << start + i;
    }
}

struct Block {
    std::uint32_t offset;
    std::uint32_t size;
};

struct LayoutCase {
    const char* name;
    std::vector<Block> blocks; // added in this order, all succeed
    // Expected regions as offsets from A, in ascending address order; the test adds A before
    // comparing.
    std::vector<RegionSpan> regions;
};

// gtest prints parameter values through PrintTo, so failure output shows only the case name.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class AddBlockLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(AddBlockLayout, JoinsTouchingBlocksAndKeepsOrder) {
    auto image = FirmwareImage::create();
    ASSERT_TRUE(image);
    for (const Block& block : GetParam().blocks) {
        ASSERT_EQ(add(*image, A + block.offset, block.size), 0);
    }
    std::vector<RegionSpan> expected;
    for (RegionSpan span : GetParam().regions)
        expected.push_back({A + span.start, span.length});
    // Comparing whole lists checks the merge result and that regionAt walks regions in address
    // order.
    EXPECT_EQ(regionsOf(*image), expected);
    EXPECT_EQ(image->regionCount(), expected.size());
    for (RegionSpan span : expected)
        expectPatternAt(*image, span.start, span.length);
}

// Blocks are added in the listed order. A block touching a region at either end joins it, and one
// that touches two regions joins all three, so BridgeInTheMiddle turns 0..7, 16..23 and 8..15 into
// 0..23 while 64..71 stays apart. A one-byte gap keeps regions separate, and the two capacity
// cases grow one region by appends and by a large prepend.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddBlockLayout,
    testing::Values(
        LayoutCase{"Append", {{0, 16}, {16, 16}}, {{0, 32}}},
        LayoutCase{"Prepend", {{16, 16}, {0, 16}}, {{0, 32}}},
        LayoutCase{"BridgeMergesBoth", {{0, 16}, {32, 16}, {16, 16}}, {{0, 48}}},
        LayoutCase{"BridgeInTheMiddle", {{0, 8}, {16, 8}, {64, 8}, {8, 8}}, {{0, 24}, {64, 8}}},
        LayoutCase{
            "InsertBeforeAndBetween", {{64, 8}, {0, 8}, {32, 8}}, {{0, 8}, {32, 8}, {64, 8}}},
        LayoutCase{"PrependInsideList", {{0, 4}, {40, 8}, {32, 8}}, {{0, 4}, {32, 16}}},
        LayoutCase{"OneByteGapStaysApart", {{0, 16}, {17, 16}}, {{0, 16}, {17, 16}}},
        LayoutCase{"GrowsPastInitialCapacity", {{0, 100}, {100, 100}, {200, 1000}}, {{0, 1200}}},
        LayoutCase{"PrependPastCapacity", {{500, 200}, {0, 500}}, {{0, 700}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct OverlapCase {
    const char* name;
    std::uint32_t address;
    std::uint32_t size;
};

void PrintTo(const OverlapCase& c, std::ostream* os) {
    *os << c.name;
}

class AddBlockOverlap : public testing::TestWithParam<OverlapCase> {};

TEST_P(AddBlockOverlap, IsRefusedAndChangesNothing) {
    auto image = FirmwareImage::create();
    ASSERT_EQ(add(*image, A, 16), 0);
    ASSERT_EQ(add(*image, A + 32, 16), 0);
    // The refused add must still raise the change count by exactly one, while the regions and
    // their bytes stay unchanged.
    const std::uint32_t changes = image->changeCount();
    std::vector<std::uint8_t> junk(GetParam().size, 0xEE);
    EXPECT_EQ(image->addBlock(GetParam().address, junk.data(), GetParam().size), -1);
    EXPECT_EQ(image->changeCount(), changes + 1);
    EXPECT_EQ(regionsOf(*image), (std::vector<RegionSpan>{{A, 16}, {A + 32, 16}}));
    expectPatternAt(*image, A, 16);
    expectPatternAt(*image, A + 32, 16);
}

// The first seven cases each share at least one byte with A..A+15 or A+32..A+47 (EndsInside
// reaches only A; EndsInSecond only A+32). WrapsPastTop would run past 0xFFFFFFFF, and
// WrapsOntoFirst, starting at the top address, would wrap to 0 and continue up to A.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddBlockOverlap,
    testing::Values(OverlapCase{"SameBlockAgain", A, 16}, OverlapCase{"StartsInside", A + 8, 16},
                    OverlapCase{"EndsInside", A - 8, 9}, OverlapCase{"Covers", A - 1, 18},
                    OverlapCase{"InsideOnly", A + 3, 2}, OverlapCase{"SpansBothRegions", A + 8, 32},
                    OverlapCase{"EndsInSecond", A + 16, 17},
                    OverlapCase{"WrapsPastTop", 0xFFFFFFF0u, 0x20},
                    OverlapCase{"WrapsOntoFirst", 0xFFFFFFFFu, A + 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirmwareImage, BlockEndingAtTopAddressIsHeld) {
    auto image = FirmwareImage::create();
    ASSERT_EQ(add(*image, 0xFFFFFFF0u, 16), 0);
    EXPECT_EQ(image->lastAddress(), 0xFFFFFFFFu);
    EXPECT_EQ(image->byteAt(0xFFFFFFFFu), pattern(0xFFFFFFFFu));
    EXPECT_EQ(image->addBlock(0xFFFFFFFFu, nullptr, 1, 0), -1); // already held
    std::uint8_t out[32];
    std::uint32_t runStart = 0;
    // From 0xFFFFFF00 with a maxGap of 0x100, the run found is the block at 0xFFFFFFF0. Only 16
    // bytes come back though 32 are allowed, because nothing lies past the top address.
    EXPECT_EQ(image->readBlock(0xFFFFFF00u, 0xFFFFFFFFu, 0x100, out, &runStart, 32), 16u);
    EXPECT_EQ(runStart, 0xFFFFFFF0u);
    std::uint32_t value = 0;
    EXPECT_EQ(image->readU32(0xFFFFFFFEu, value), -1); // would need bytes past the top
}

TEST(FirmwareImage, EmptyBlockAndFillByte) {
    auto image = FirmwareImage::create();
    // With null data the fill byte supplies each byte; a size of 0 is accepted yet adds no region.
    EXPECT_EQ(image->addBlock(A, nullptr, 0, 0xAB), 0);
    EXPECT_EQ(image->regionCount(), 0u);
    EXPECT_EQ(image->addBlock(A, nullptr, 4, 0xAB), 0);
    // This fill block touches the first, so one readBlock with maxGap 0 returns all 8 bytes, each
    // keeping its own fill value.
    EXPECT_EQ(image->addBlock(A + 4, nullptr, 4, 0x12), 0);
    std::uint8_t out[8];
    ASSERT_EQ(image->readBlock(A, A + 100, 0, out, nullptr, 8), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8),
              (std::vector<std::uint8_t>{0xAB, 0xAB, 0xAB, 0xAB, 0x12, 0x12, 0x12, 0x12}));
    EXPECT_EQ(image->addBlock(A + 8, nullptr, 4, -1), -1); // neither data nor fill
}

// Random blocks against a byte map: whatever order they come in, the image holds exactly the
// accepted bytes in sorted, disjoint, non-touching regions.
TEST(FirmwareImage, MatchesByteMapForRandomBlocks) {
    // A fixed seed keeps every round reproducible.
    std::mt19937 random(1234);
    for (int round = 0; round < 20; ++round) {
        auto image = FirmwareImage::create();
        std::map<std::uint32_t, std::uint8_t> model;
        for (int i = 0; i < 200; ++i) {
            // Addresses 0..2047 with sizes 1..40 make overlaps common, so both the accept path and
            // the refuse path run often.
            const std::uint32_t address = random() % 2048;
            const std::uint32_t size = 1 + random() % 40;
            bool free = true;
            for (std::uint32_t a = address; a < address + size; ++a)
                free = free && !model.count(a);
            // The model decides the outcome: any byte already held in the range means the whole
            // block is refused.
            ASSERT_EQ(add(*image, address, size), free ? 0 : -1);
            if (free) {
                for (std::uint32_t a = address; a < address + size; ++a)
                    model[a] = pattern(a);
            }
        }
        std::uint64_t total = 0;
        std::uint64_t previousEnd = 0;
        bool first = true;
        for (RegionSpan span : regionsOf(*image)) {
            ASSERT_GT(span.length, 0u);
            if (!first) {
                // Requiring start greater than the previous end leaves at least one unheld byte
                // between regions, so touching regions that were not merged fail here.
                ASSERT_GT(span.start, previousEnd) << "regions touch or overlap";
            }
            first = false;
            previousEnd = std::uint64_t{span.start} + span.length;
            total += span.length;
        }
        EXPECT_EQ(total, model.size());
        EXPECT_EQ(image->totalSize(), model.size());
        // Scanning to 2100 also covers addresses above the highest a block can reach,
        // 2047+39=2086, which must read as -1.
        for (std::uint32_t a = 0; a < 2100; ++a) {
            const auto it = model.find(a);
            ASSERT_EQ(image->byteAt(a), it == model.end() ? -1 : it->second);
        }
    }
}

TEST(FirmwareImage, InOrderLoadStaysOneRegion) {
    auto image = FirmwareImage::create();
    // Each block starts where the previous one ended, so all 20000 adds append to one region,
    // 640000 bytes in total.
    for (std::uint32_t i = 0; i < 20000; ++i)
        ASSERT_EQ(add(*image, A + 32 * i, 32), 0);
    EXPECT_EQ(image->regionCount(), 1u);
    EXPECT_EQ(image->totalSize(), 20000u * 32);
    expectPatternAt(*image, A, 20000 * 32);
}

class ReadBlockTest : public testing::Test {
protected:
    void SetUp() override {
        image = FirmwareImage::create();
        // Two 16-byte regions with an unheld 16-byte gap at A+16..A+31.
        ASSERT_EQ(add(*image, A, 16), 0);
        ASSERT_EQ(add(*image, A + 32, 16), 0);
    }
    std::unique_ptr<FirmwareImage> image;
};

struct ReadCase {
    const char* name;
    std::uint32_t start, end, maxGap;
    std::int32_t maxLen;
    std::uint32_t count, runStart; // offsets from A
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadBlockCases : public ReadBlockTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadBlockCases, FindsRunAndFillsGaps) {
    const ReadCase& c = GetParam();
    std::vector<std::uint8_t> out(300, 0x11);
    // Sentinel: when nothing is found, runStart must be left as it was.
    std::uint32_t runStart = 0xDEADBEEF;
    const std::uint32_t n =
        image->readBlock(A + c.start, A + c.end, c.maxGap, out.data(), &runStart, c.maxLen);
    ASSERT_EQ(n, c.count);
    if (n == 0) {
        EXPECT_EQ(runStart, 0xDEADBEEF);
        EXPECT_EQ(out[0], 0x11);
        return;
    }
    EXPECT_EQ(runStart, A + c.runStart);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t address = A + c.runStart + i;
        const int held = image->byteAt(address);
        ASSERT_EQ(out[i], held < 0 ? 0xFF : held) << "offset " << i;
    }
    // The byte after the returned count must still hold the 0x11 filler.
    EXPECT_EQ(out[n], 0x11) << "wrote past the run";
}

// A gap is bridged only when maxGap covers all of its 16 bytes. end is inclusive: ending at A+32
// yields that single byte, ending at A+8 yields 9 bytes, and ending at A+40 while bridging yields
// A..A+40, 41 bytes. A start inside a gap moves on to the next run, but the search finds nothing
// when that run begins after end.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBlockCases,
    testing::Values(ReadCase{"NoGapBridging", 0, 256, 0, 300, 16, 0},
                    ReadCase{"GapOf16Bridged", 0, 256, 16, 300, 48, 0},
                    ReadCase{"GapOf16NotBridgedBy15", 0, 256, 15, 300, 16, 0},
                    ReadCase{"StartInGap", 20, 256, 0, 300, 16, 32},
                    ReadCase{"RunAtEndAddressCountsOneByte", 20, 32, 0, 300, 1, 32},
                    ReadCase{"EndBeforeNextRun", 16, 31, 16, 300, 0, 0},
                    ReadCase{"StartInsideRegion", 5, 256, 0, 300, 11, 5},
                    ReadCase{"ClippedByEnd", 0, 8, 0, 300, 9, 0},
                    ReadCase{"ClippedByEndWhileBridging", 0, 8, 16, 300, 9, 0},
                    ReadCase{"BridgeClippedByEnd", 0, 40, 16, 300, 41, 0},
                    ReadCase{"ClippedByMaxLen", 0, 256, 16, 20, 20, 0},
                    ReadCase{"ZeroMaxLen", 0, 256, 16, 0, 0, 0},
                    ReadCase{"StartAfterEnd", 40, 35, 0, 300, 0, 0},
                    ReadCase{"NothingAfterLastRegion", 48, 256, 16, 300, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadBlockTest, ResultsDoNotDependOnEarlierLookups) {
    std::uint8_t out[64];
    std::uint32_t runStart = 0;
    // This lookup starts in the second region, and the calls after it go to lower addresses; each
    // must give the same result as a fresh search.
    EXPECT_EQ(image->readBlock(A + 40, A + 100, 0, out, &runStart, 64), 8u);
    EXPECT_EQ(image->readBlock(A + 2, A + 100, 0, out, &runStart, 64), 14u); // behind the cursor
    EXPECT_EQ(runStart, A + 2);
    ASSERT_TRUE(image->regionAt(1));
    EXPECT_EQ(image->readBlock(A, A + 100, 0, out, &runStart, 64), 16u);
    EXPECT_EQ(runStart, A);
    ASSERT_EQ(add(*image, A + 16, 16), 0); // merges: the cursor must not point past the end
    // After the merge there is one region A..A+47, so a search from A+40 returns its last 8 bytes.
    EXPECT_EQ(image->readBlock(A + 40, A + 100, 0, out, &runStart, 64), 8u);
    EXPECT_EQ(runStart, A + 40);
}

TEST_F(ReadBlockTest, PendingWritesWinInRunsAndGaps) {
    image->writeU8(A + 1, 0x00);
    image->writeU8(A + 20, 0x42); // in the bridged gap
    image->writeU8(A + 1, 0x99);  // newest wins
    std::uint8_t out[48];
    // maxGap 16 bridges A+16..A+31, so the 48 bytes mix pattern bytes, queued values and 0xFF for
    // gap bytes never written.
    ASSERT_EQ(image->readBlock(A, A + 100, 16, out, nullptr, 48), 48u);
    EXPECT_EQ(out[1], 0x99);
    EXPECT_EQ(out[20], 0x42);
    EXPECT_EQ(out[21], 0xFF);
    EXPECT_EQ(out[0], pattern(A));
}

TEST(FirmwareImage, RegionAtAndAddresses) {
    auto image = FirmwareImage::create();
    EXPECT_EQ(image->firstAddress(), 0u);
    EXPECT_EQ(image->lastAddress(), 0u);
    EXPECT_FALSE(image->regionAt(0));
    ASSERT_EQ(add(*image, A, 16), 0);
    EXPECT_EQ(image->firstAddress(), A);
    EXPECT_EQ(image->lastAddress(), A + 15);
    ASSERT_EQ(add(*image, A + 100, 4), 0);
    EXPECT_EQ(image->lastAddress(), A + 103);
    ASSERT_TRUE(image->regionAt(1));
    EXPECT_EQ(image->regionAt(1)->start, A + 100);
    EXPECT_EQ(image->regionAt(0)->length, 16u); // backwards from the cursor
    EXPECT_FALSE(image->regionAt(2));
    EXPECT_EQ(totalSize(image.get()), 20u);
    EXPECT_EQ(totalSize(nullptr), 0u);
}

TEST(FirmwareImage, ReadFilledIgnoresQueueAndFillsGaps) {
    auto image = FirmwareImage::create();
    ASSERT_EQ(add(*image, A + 2, 3), 0);
    image->writeU8(A + 3, 0x00);
    std::uint8_t out[8];
    // readFilled reads committed regions only: the queued 0x00 at A+3 is ignored and unheld
    // addresses read as 0xFF.
    EXPECT_EQ(image->readFilled(A, 8, out), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8),
              (std::vector<std::uint8_t>{0xFF, 0xFF, pattern(A + 2), pattern(A + 3), pattern(A + 4),
                                         0xFF, 0xFF, 0xFF}));
    std::uint8_t top[4];
    EXPECT_EQ(image->readFilled(0xFFFFFFFEu, 4, top), 0); // the last two never exist
    EXPECT_EQ(top[3], 0xFF);
}

TEST(FirmwareImage, PendingWritesUndoDiscardAndCommit) {
    auto image = FirmwareImage::create();
    ASSERT_EQ(add(*image, A, 16), 0);
    const std::uint8_t original = pattern(A + 4);

    // writeU8 returns the write's index in the queue, 0 and then 1 here.
    EXPECT_EQ(image->writeU8(A + 4, 0x11), 0u);
    EXPECT_EQ(image->writeU8(A + 4, 0x22), 1u);
    // Bit 8 marks a queued value, so 0x122 is a pending 0x22; a committed byte comes back as
    // 0..255.
    EXPECT_EQ(image->byteAt(A + 4), 0x122);
    // Undo removes only the newest queued write, uncovering the older 0x11 beneath it.
    image->undoLastWrite();
    EXPECT_EQ(image->byteAt(A + 4), 0x111);
    image->undoLastWrite();
    EXPECT_EQ(image->byteAt(A + 4), original);
    image->undoLastWrite(); // nothing queued: no effect
    EXPECT_EQ(image->pendingCount(), 0u);

    image->writeU8(A + 4, 0x33);
    image->writeU8(A + 5, 0x44);
    image->writeU8(A + 4, 0x55);
    // Drops both queued writes to A+4 (0x33 and 0x55) and keeps the one to A+5.
    image->discardWrites(A + 4);
    EXPECT_EQ(image->pendingCount(), 1u);
    EXPECT_EQ(image->byteAt(A + 4), original);
    EXPECT_EQ(image->byteAt(A + 5), 0x144);

    image->writeU8(A + 16, 0x66); // extends the region
    image->writeU8(A + 40, 0x77); // a new one-byte region
    // Commit moves queued bytes into regions, empties the queue and resets the change count to 0.
    EXPECT_EQ(image->commitWrites(), 0);
    EXPECT_EQ(image->pendingCount(), 0u);
    EXPECT_EQ(image->changeCount(), 0u);
    EXPECT_EQ(image->byteAt(A + 5), 0x44);
    EXPECT_EQ(image->byteAt(A + 16), 0x66);
    // A+16 joined the first region, giving it length 17, and A+40 became its own one-byte region.
    EXPECT_EQ(regionsOf(*image), (std::vector<RegionSpan>{{A, 17}, {A + 40, 1}}));
    image->undoLastWrite(); // the committed data stays
    EXPECT_EQ(image->byteAt(A + 40), 0x77);
}

TEST(FirmwareImage, ChangeCountAndState) {
    auto image = FirmwareImage::create();
    std::uint8_t state[2] = {9, 9};
    // The second state byte is 1 while the change count is non-zero and 0 after a commit.
    image->getState(state);
    EXPECT_EQ(state[0], 0);
    EXPECT_EQ(state[1], 1); // changed since creation
    EXPECT_EQ(image->changeCount(), 1u);
    add(*image, A, 4);
    add(*image, A, 4); // refused, still counted
    image->writeU16(A, 0x1234);
    // Creation counts 1, each addBlock call 1 whether accepted or refused, and writeU16 2, one per
    // byte: 1+1+1+2=5.
    EXPECT_EQ(image->changeCount(), 5u);
    image->commitWrites();
    image->getState(state);
    EXPECT_EQ(state[1], 0);
    // storeByte leaves the count at 0; only the explicit noteChange call below sets state[1] back
    // to 1.
    image->storeByte(A, 0); // in place: the writer says so itself
    EXPECT_EQ(image->changeCount(), 0u);
    image->noteChange();
    image->getState(state);
    EXPECT_EQ(state[1], 1);
}

TEST(FirmwareImage, QueueGrowsBeyondOneStep) {
    auto image = FirmwareImage::create();
    for (std::uint32_t i = 0; i < 250; ++i) {
        // Indices run 0..249 in order while the queue grows.
        ASSERT_EQ(image->writeU8(A + i, static_cast<std::uint8_t>(i)), i);
    }
    ASSERT_EQ(image->commitWrites(), 0);
    EXPECT_EQ(image->regionCount(), 1u);
    EXPECT_EQ(image->byteAt(A + 249), 249);
}

TEST(FirmwareImage, TypedReadsAreLittleEndianAndNeedEveryByte) {
    auto image = FirmwareImage::create();
    const std::uint8_t bytes[] = {0x78, 0x56, 0x34, 0x12};
    ASSERT_EQ(image->addBlock(A, bytes, 4), 0);
    // Copies only bytes[0], 0x78, to A+5.
    ASSERT_EQ(image->addBlock(A + 5, bytes, 1), 0); // A+4 stays empty

    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    EXPECT_EQ(image->readU8(A + 1, u8), 0);
    EXPECT_EQ(u8, 0x56);
    EXPECT_EQ(image->readU16(A, u16), 0);
    EXPECT_EQ(u16, 0x5678);
    EXPECT_EQ(image->readU32(A, u32), 0);
    EXPECT_EQ(u32, 0x12345678u);

    u8 = 0xAA;
    u16 = 0xAAAA;
    u32 = 0xAAAAAAAA;
    EXPECT_EQ(image->readU8(A + 4, u8), -1);
    EXPECT_EQ(image->readU16(A + 3, u16), -1); // first byte present, second missing
    EXPECT_EQ(image->readU16(A + 4, u16), -1); // first missing, second present
    EXPECT_EQ(image->readU32(A + 2, u32), -1);
    // Failed reads leave each output variable untouched.
    EXPECT_EQ(u8, 0xAA);
    EXPECT_EQ(u16, 0xAAAA);
    EXPECT_EQ(u32, 0xAAAAAAAAu);

    image->writeU8(A + 4, 0x9A); // fills the hole from the queue
    // The result is 1 rather than 0 because a byte came from the queue; A+2..A+5 hold 0x34, 0x12,
    // 0x9A and 0x78, read little-endian as 0x789A1234.
    EXPECT_EQ(image->readU32(A + 2, u32), 1);
    EXPECT_EQ(u32, 0x789A1234u);
    image->writeU32(A + 8, 0xCAFEF00D);
    EXPECT_EQ(image->readU32(A + 8, u32), 1);
    EXPECT_EQ(u32, 0xCAFEF00Du);
    image->writeU16(A + 20, 0xBEEF);
    // writeU16 queues the low byte first: 0xEF at A+20 and 0xBE at A+21, each with the pending bit
    // 0x100.
    EXPECT_EQ(image->byteAt(A + 20), 0x1EF);
    EXPECT_EQ(image->byteAt(A + 21), 0x1BE);
}

TEST(FirmwareImage, WritesDoNotWrapPastTopAddress) {
    auto image = FirmwareImage::create();
    // Only 0x11 at 0xFFFFFFFE and 0x22 at 0xFFFFFFFF are queued; the two upper bytes are dropped
    // rather than wrapped to addresses 0 and 1.
    image->writeU32(0xFFFFFFFEu, 0x44332211);
    EXPECT_EQ(image->pendingCount(), 2u);
    EXPECT_EQ(image->byteAt(0xFFFFFFFFu), 0x122);
    EXPECT_EQ(image->byteAt(0), -1);
}

TEST(FirmwareImage, OperationTableSlots) {
    const ImageOps& ops = imageOps;
    EXPECT_TRUE(ops.firstAddress && ops.lastAddress && ops.readU8 && ops.readU16 && ops.readU32 &&
                ops.writeU8 && ops.writeU16 && ops.writeU32 && ops.undoLastWrite &&
                ops.discardWrites && ops.destroy && ops.getState);
    // Both the filled slots and the empty ones are checked, and the offsets pin destroy at slot 13
    // and getState at slot 15 of 20 pointer-sized entries, so the table layout cannot shift
    // unnoticed.
    EXPECT_FALSE(ops.slot10 || ops.slot11 || ops.slot12 || ops.slot14 || ops.slot16 || ops.slot17 ||
                 ops.slot18 || ops.slot19);
    static_assert(offsetof(ImageOps, destroy) == 13 * sizeof(void*));
    static_assert(offsetof(ImageOps, getState) == 15 * sizeof(void*));
    static_assert(sizeof(ImageOps) == 20 * sizeof(void*));

    auto image = FirmwareImage::create();
    ops.writeU16(*image, A, 0x0102);
    std::uint16_t value = 0;
    EXPECT_EQ(ops.readU16(*image, A, value), 1);
    EXPECT_EQ(value, 0x0102);
    // destroy takes the owning pointer and leaves it empty.
    ops.destroy(image);
    EXPECT_FALSE(image);
}

// Locked operations from two threads queue every write (run under ThreadSanitizer as well).
TEST(FirmwareImage, LockedWritesFromTwoThreads) {
    auto image = FirmwareImage::create();
    // Each thread writes 1000 bytes at its own base, 0x10000 apart, so the ranges never touch and
    // commit yields two regions.
    auto writer = [&image](std::uint32_t base) {
        for (std::uint32_t i = 0; i < 1000; ++i)
            image->writeU8(base + i, 1);
    };
    std::thread other(writer, 0x10000);
    writer(0x20000);
    other.join();
    EXPECT_EQ(image->commitWrites(), 0);
    EXPECT_EQ(image->totalSize(), 2000u);
    EXPECT_EQ(image->regionCount(), 2u);
}

// A locked operation waits for another thread's hold on the lock and then sees its work.
TEST(FirmwareImage, LockedOperationWaitsForHolder) {
    auto image = FirmwareImage::create();
    std::atomic<bool> held{false};
    std::thread holder([&] {
        // The lock stays held until the lambda returns, so the add below runs while this thread
        // still owns it.
        auto lock = image->lock();
        ASSERT_TRUE(lock.owns_lock());
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(add(*image, A, 16), 0);
    });
    // Spin until the holder owns the lock, so the totalSize call below is sure to find it taken.
    while (!held)
        std::this_thread::yield();
    // totalSize has to wait for the holder to release the lock, by which time the 16-byte block is
    // in.
    EXPECT_EQ(image->totalSize(), 16u);
    holder.join();
}

} // namespace
} // namespace fwup
