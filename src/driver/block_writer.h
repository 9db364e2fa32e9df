#pragma once

#include "driver/update_job.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace fwup {

class FirmwareImage;

// Collects image bytes into write blocks, the way every bootloader takes them: a block begins at
// the 4-byte word that holds its first byte and takes the bytes of the next `blockSize` bytes;
// bytes the image lacks inside that window stay 0xFF. A block goes out through the send step
// when a byte falls outside it, and at the end (flush).
//
// What goes out is the block's base address and its data: the whole words up to and including
// the last byte stored, or, for a device that takes only whole blocks, all `blockSize` bytes.
// Progress counts the words up to the last byte either way, less 1 for every block but the
// first, as the bootloaders' progress has always been counted.
class BlockWriter {
public:
    static constexpr std::uint32_t maxBlockSize = 256;

    // 0 when the block went out (it is then closed), else the result that ends the job (the
    // block stays open).
    using Send = std::function<int(std::uint32_t base, std::span<const std::uint8_t> data)>;

    // `blockSize` is cut to 4..maxBlockSize.
    BlockWriter(std::uint32_t blockSize, bool wholeBlocks);

    void setBlockSize(std::uint32_t blockSize);
    std::uint32_t blockSize() const { return blockSize_; }
    // Forgets an open block.
    void reset() { open_ = false; }
    bool pending() const { return open_; }

    // Stores one byte; sends the open block first when the byte lies outside it. 0, or the
    // send step's result.
    int add(std::uint32_t address, std::uint8_t value, UpdateJob& job, const Send& send);
    // Sends the open block, if any. 0, or the send step's result.
    int flush(UpdateJob& job, const Send& send);

private:
    std::uint32_t blockSize_;
    bool wholeBlocks_;
    bool open_ = false;
    std::uint32_t base_ = 0;
    std::uint32_t last_ = 0; // offset of the last byte stored
    std::array<std::uint8_t, maxBlockSize> data_{};
};

// Feeds every byte of the image to `writer`, region by region in address order (pending writes
// win, addresses without data are skipped), publishing the total as totalCount and the current
// address as value1. Stops at the first failing send (its result), when cancelFlag is seen (-1:
// at a block boundary, the block sent last having gone out whole), or when the image's lock
// cannot be had (-2: its data could not be read). Does not flush the last block: 0 when every
// byte has been given to the writer.
int writeImage(FirmwareImage& image, UpdateJob& job, BlockWriter& writer,
               const BlockWriter::Send& send);

// The program job of every bootloader: the image's bytes through `writer` (writeImage), then its
// last block, beginning with an empty writer. 0, the first failing result, or -2 without an
// image.
int programImage(FirmwareImage* image, UpdateJob& job, BlockWriter& writer,
                 const BlockWriter::Send& send);

} // namespace fwup
