#include "driver/block_writer.h"
#include "driver/identification.h"
#include "image/firmware_image.h"

#include <future>
#include <gtest/gtest.h>
#include <vector>

namespace fwup {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Sent {
    std::uint32_t base;
    Bytes data;
};

// Feeds `bytes` (address, value) to a writer and flushes; what went out and the progress.
struct Written {
    std::vector<Sent> blocks;
    std::uint32_t done = 0;
};
Written write(BlockWriter& writer,
              const std::vector<std::pair<std::uint32_t, std::uint8_t>>& bytes) {
    UpdateJob job;
    Written out;
    const BlockWriter::Send send = [&](std::uint32_t base, std::span<const std::uint8_t> data) {
        out.blocks.push_back({base, Bytes(data.begin(), data.end())});
        return 0;
    };
    for (const auto& [address, value] : bytes)
        EXPECT_EQ(writer.add(address, value, job, send), 0);
    EXPECT_EQ(writer.flush(job, send), 0);
    out.done = job.doneCount.load();
    return out;
}

Bytes filled(std::size_t n, std::initializer_list<std::pair<std::size_t, std::uint8_t>> at) {
    Bytes b(n, 0xFF);
    for (const auto& [i, v] : at)
        b[i] = v;
    return b;
}

TEST(BlockWriter, WordAlignedBlocksUpToTheLastByte) {
    BlockWriter rs(236, false);
    // Two bytes in the middle of a word: the block starts at the word, the rest stays 0xFF.
    Written w = write(rs, {{0x104002, 0xB1}, {0x104003, 0xB2}});
    ASSERT_EQ(w.blocks.size(), 1u);
    EXPECT_EQ(w.blocks[0].base, 0x104000u);
    EXPECT_EQ(w.blocks[0].data, filled(4, {{2, 0xB1}, {3, 0xB2}}));
    EXPECT_EQ(w.done, 4u);

    // 237 bytes: a full block of 236, then one that holds the last byte; progress counts
    // 236 + 4 - 1.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> many;
    for (std::uint32_t i = 0; i < 237; ++i)
        many.emplace_back(0x104000 + i, static_cast<std::uint8_t>(i));
    w = write(rs, many);
    ASSERT_EQ(w.blocks.size(), 2u);
    EXPECT_EQ(w.blocks[0].data.size(), 236u);
    EXPECT_EQ(w.blocks[1].base, 0x1040ECu);
    EXPECT_EQ(w.blocks[1].data, filled(4, {{0, 236}}));
    EXPECT_EQ(w.done, 239u);

    // A gap inside the window stays in the block as 0xFF; a byte below the block starts anew.
    w = write(rs, {{0x104010, 1}, {0x104020, 2}, {0x104000, 3}});
    ASSERT_EQ(w.blocks.size(), 2u);
    EXPECT_EQ(w.blocks[0].base, 0x104010u);
    EXPECT_EQ(w.blocks[0].data, filled(20, {{0, 1}, {16, 2}}));
    EXPECT_EQ(w.blocks[1].base, 0x104000u);
}

TEST(BlockWriter, WholeBlocksAreSentWholeAndCountedToTheLastByte) {
    BlockWriter hid(64, true);
    Written w = write(hid, {{0x104001, 0xA1}, {0x104002, 0xA2}});
    ASSERT_EQ(w.blocks.size(), 1u);
    EXPECT_EQ(w.blocks[0].base, 0x104000u);
    EXPECT_EQ(w.blocks[0].data, filled(64, {{1, 0xA1}, {2, 0xA2}}));
    EXPECT_EQ(w.done, 4u);

    // A block's window is `blockSize` bytes from its base: the next byte opens the next block.
    w = write(hid, {{0x104000, 1}, {0x10403F, 2}, {0x104040, 3}});
    ASSERT_EQ(w.blocks.size(), 2u);
    EXPECT_EQ(w.blocks[0].data, filled(64, {{0, 1}, {63, 2}}));
    EXPECT_EQ(w.blocks[1].base, 0x104040u);
    EXPECT_EQ(w.blocks[1].data.size(), 64u);
    EXPECT_EQ(w.done, 64u + 4u - 1u);
}

TEST(BlockWriter, AFailedSendKeepsTheBlockAndItsResult) {
    BlockWriter writer(8, false);
    UpdateJob job;
    int sends = 0;
    const BlockWriter::Send refuse = [&](std::uint32_t, std::span<const std::uint8_t>) {
        ++sends;
        return 3;
    };
    for (std::uint32_t a = 0x1000; a < 0x1008; ++a)
        EXPECT_EQ(writer.add(a, 0, job, refuse), 0);
    EXPECT_EQ(writer.add(0x1008, 0, job, refuse), 3);
    EXPECT_TRUE(writer.pending());
    EXPECT_EQ(writer.flush(job, refuse), 3);
    EXPECT_EQ(job.doneCount.load(), 0u);
    EXPECT_EQ(sends, 2);
}

TEST(WriteImage, WalksTheRegionsInOrderAndPublishesTheTotal) {
    auto image = FirmwareImage::create();
    {
        auto lock = image->lock();
        const std::uint8_t a[] = {1, 2};
        image->addBlock(0x2000, a, 2);
        image->addBlock(0x1000, a, 1);
    }
    BlockWriter writer(236, false);
    UpdateJob job;
    std::vector<std::uint32_t> bases;
    const BlockWriter::Send send = [&](std::uint32_t base, std::span<const std::uint8_t>) {
        bases.push_back(base);
        return 0;
    };
    EXPECT_EQ(writeImage(*image, job, writer, send), 0);
    EXPECT_EQ(writer.flush(job, send), 0);
    EXPECT_EQ(bases, (std::vector<std::uint32_t>{0x1000, 0x2000}));
    EXPECT_EQ(job.totalCount.load(), 3u);
    EXPECT_EQ(job.value1.load(), 0x2001u);
}

// An image whose lock cannot be had fails the job: a job that wrote nothing (or part of the
// image) never reports success.
TEST(WriteImage, AnImageThatCannotBeReadFailsTheJob) {
    auto image = FirmwareImage::create();
    {
        auto lock = image->lock();
        const std::uint8_t a[] = {1};
        image->addBlock(0x1000, a, 1);
    }
    auto held = image->lock(); // another user holds it for longer than the 10 s wait
    BlockWriter writer(236, false);
    int sends = 0;
    auto run = std::async(std::launch::async, [&] {
        UpdateJob job;
        return writeImage(*image, job, writer, [&](std::uint32_t, std::span<const std::uint8_t>) {
            ++sends;
            return 0;
        });
    });
    EXPECT_EQ(run.get(), result::noImage);
    EXPECT_EQ(sends, 0);
}

// The requester is woken when the percentage it shows changes, also past 42.9 million bytes,
// where the product no longer fits 32 bits.
TEST(UpdateJobProgress, WakesPerPercentageAlsoForLargeTotals) {
    UpdateJob job;
    job.totalCount = 100'000'000;
    struct Step {
        std::uint32_t done;
        bool wakes;
    };
    for (const Step step : {Step{43'000'000, true}, Step{43'000'001, false},
                            Step{43'999'999, false}, Step{44'000'000, true}, Step{100, true}}) {
        const std::uint64_t before = job.changes();
        job.publishDone(step.done);
        EXPECT_EQ(job.changes() != before, step.wakes) << step.done;
    }
}

// What an identification may conclude from the family's reading of the target, for every
// family: only a reading that failed fails the identification; no firmware and an unknown version
// stand, without versions, and stay apart.
TEST(FamilyIdentification, VerdictsOfTheFamilysReading) {
    struct Row {
        std::optional<int> familyResult;
        std::optional<TargetFirmware> verdict;
        bool versionsKept;
    };
    for (const Row row :
         {Row{0, TargetFirmware::present, true},
          Row{result::noVersionData, TargetFirmware::none, false},
          Row{result::versionUnknown, TargetFirmware::unknown, false},
          Row{std::nullopt, TargetFirmware::unknown, false}, // no family reads it
          Row{result::noAnswer, std::nullopt, true},
          Row{result::unexpectedFrame, std::nullopt, true}, Row{7, std::nullopt, true}}) {
        ImageDescriptor d{};
        d.targetVersion = 3;
        d.versionMin = 2;
        EXPECT_EQ(familyVerdict(row.familyResult, d), row.verdict);
        EXPECT_EQ(d.versionMin == 2, row.versionsKept);
    }
}

// A block that a job could not send (refused, or cut off by a cancel) is forgotten by the next
// program job, which follows a new erase: the device sees every address once, in order.
TEST(ProgramImage, AJobAfterAFailedOneBeginsWithAnEmptyWriter) {
    auto image = FirmwareImage::create();
    {
        auto lock = image->lock();
        const Bytes data(600, 0x5A);
        image->addBlock(0x1000, data.data(), static_cast<std::uint32_t>(data.size()));
    }
    BlockWriter writer(236, false);
    UpdateJob job;
    std::vector<std::uint32_t> bases;
    int refuseAt = 2; // the second block is refused, once
    const BlockWriter::Send send = [&](std::uint32_t base, std::span<const std::uint8_t>) {
        if (--refuseAt == 0) return 3;
        bases.push_back(base);
        return 0;
    };
    EXPECT_EQ(programImage(image.get(), job, writer, send), 3);
    bases.clear(); // the retry erases first
    EXPECT_EQ(programImage(image.get(), job, writer, send), 0);
    EXPECT_EQ(bases, (std::vector<std::uint32_t>{0x1000, 0x1000 + 236, 0x1000 + 472}));
}

} // namespace
} // namespace fwup
