/*
 * Packs image bytes into bootloader write blocks and runs a program job. writeImage copies the
 * image's regions under its lock and publishes the total and the start address. It then reads each
 * region in chunks of up to 4096 bytes, each chunk under its own lock, and hands every byte to
 * BlockWriter::add. add sends the open block through the caller's send step once a byte falls
 * outside it. programImage empties the writer, runs writeImage and flushes the last block.
 */
#include "driver/block_writer.h"

#include "image/firmware_image.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace fwup {

namespace {
constexpr std::uint32_t wordDown(std::uint32_t n) {
    return n & ~3u;
}
} // namespace

BlockWriter::BlockWriter(std::uint32_t blockSize, bool wholeBlocks) : wholeBlocks_(wholeBlocks) {
    setBlockSize(blockSize);
}

void BlockWriter::setBlockSize(std::uint32_t blockSize) {
    // A size of 0 becomes 4 and 1000 becomes 256, so an offset inside the window always fits in
    // data_.
    blockSize_ = std::clamp<std::uint32_t>(blockSize, 4, maxBlockSize);
}

int BlockWriter::add(std::uint32_t address, std::uint8_t value, UpdateJob& job, const Send& send) {
    // Unsigned: an address below the base lies far outside the block.
    const std::uint32_t window = (blockSize_ + 3) & ~3u;
    // With blockSize 6 the window is 8: a block based at 0x100 takes offsets 0..7, and a byte at
    // 0x108 gives wordDown(8) = 8, so the block goes out first.
    if (open_ && wordDown(address - base_) >= window)
        if (const int r = flush(job, send); r != 0) return r;
    if (!open_) {
        // Unfilled bytes stay 0xFF, and the base is word-aligned: a first byte at 0x103 opens a
        // block at 0x100 with offset 3.
        data_.fill(0xFF);
        base_ = wordDown(address);
        open_ = true;
    }
    last_ = address - base_;
    data_[last_] = value;
    return 0;
}

int BlockWriter::flush(UpdateJob& job, const Send& send) {
    if (!open_) return 0;
    const std::uint32_t counted = wordDown(last_ + 4); // whole words up to the last byte
    // With blockSize 6 and last_ 2, counted is 4, but a whole-block device is sent all six bytes.
    const std::uint32_t length = wholeBlocks_ ? blockSize_ : counted;
    const int r = send(base_, std::span<const std::uint8_t>(data_.data(), length));
    if (r != 0) return r;
    // A failed send returns above with the block still open.
    open_ = false;
    const std::uint32_t done = job.doneCount.load(std::memory_order_relaxed);
    // A first block with last_ 7 publishes 8; a second with last_ 3 then publishes 8 + 4 - 1 = 11.
    job.publishDone(done + counted - (done != 0 ? 1 : 0));
    return 0;
}

int writeImage(FirmwareImage& image, UpdateJob& job, BlockWriter& writer,
               const BlockWriter::Send& send) {
    std::vector<RegionSpan> regions;
    {
        auto lock = image.lock();
        if (!lock.owns_lock()) return result::noImage;
        for (std::uint32_t index = 0;; ++index) {
            const std::optional<RegionSpan> region = image.regionAt(index);
            if (!region) break;
            regions.push_back(*region);
        }
    }
    std::uint64_t total = 0;
    for (const RegionSpan& region : regions)
        total += region.length;
    // A total above 32 bits is cut.
    job.totalCount.store(static_cast<std::uint32_t>(total), std::memory_order_relaxed);
    job.value1.store(regions.empty() ? 0 : regions.front().start, std::memory_order_relaxed);
    job.jobResult.store(0, std::memory_order_relaxed);
    job.signalChange();

    std::vector<std::uint8_t> chunk(4096);
    for (const RegionSpan& region : regions) {
        const std::uint64_t regionEnd = std::uint64_t{region.start} + region.length;
        for (std::uint64_t address = region.start; address < regionEnd;) {
            // The region's bytes a chunk at a time (pending writes win, as byteAt gives them).
            std::uint32_t runStart = 0;
            std::uint32_t n = 0;
            {
                auto lock = image.lock();
                if (!lock.owns_lock()) return result::noImage;
                // runStart reports where the returned bytes begin, which skips addresses without
                // data.
                n = image.readBlock(static_cast<std::uint32_t>(address),
                                    static_cast<std::uint32_t>(regionEnd - 1), 0, chunk.data(),
                                    &runStart, static_cast<std::int32_t>(chunk.size()));
            }
            // A read that returns nothing ends this region early.
            if (n == 0) break;
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint32_t at = runStart + i;
                job.value1.store(at, std::memory_order_relaxed);
                if (const int r = writer.add(at, chunk[i], job, send); r != 0) return r;
                // Cancel is checked after every byte, once that byte has been stored or sent.
                if (job.cancelFlag.load(std::memory_order_acquire)) return result::cancelled;
            }
            // The next read starts after the last byte returned, even when the run began past
            // address.
            address = std::uint64_t{runStart} + n;
        }
    }
    return 0;
}

int programImage(FirmwareImage* image, UpdateJob& job, BlockWriter& writer,
                 const BlockWriter::Send& send) {
    // A block that an earlier job could not send (refused, cut off, cancelled) belongs to a flash
    // that has been erased since: sent now, it would go out of address order and be written twice.
    writer.reset();
    if (!image) return result::noImage;
    if (const int r = writeImage(*image, job, writer, send); r != 0) return r;
    // add has already sent every other block; only the last one is still open here.
    return writer.flush(job, send);
}

} // namespace fwup
