#include "driver/rs_protocol.h"

#include "image/checksum.h"
#include "image/firmware_image.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace fwup {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Command codes on the wire.
enum : std::uint8_t {
    cmdIdentify = 0,
    cmdErase = 1,
    cmdWriteBlock = 2,
    cmdFinish = 3,
    cmdBlankCheck = 4,
    cmdChecksum = 5,
    cmdStartApplication = 7,
};

} // namespace

// ---------------------------------------------------------------- framing

int RsFraming::sendCommand(std::uint8_t command, std::span<const std::uint8_t> data,
                           unsigned timeoutMs) {
    if (!channel_ || data.size() > 255) return result::noAnswer;
    std::array<std::uint8_t, 9 + 255> frame{};
    const auto length = static_cast<std::uint8_t>(data.size());
    frame[0] = start;
    frame[1] = frame[2] = length;
    frame[3] = start;
    frame[6] = command;
    std::uint8_t sum = command;
    for (std::size_t i = 0; i < data.size(); ++i) {
        frame[7 + i] = data[i];
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    frame[7 + length] = sum;
    frame[8 + length] = end;
    // A write that fails shows as a missing answer.
    channel_->write(std::span(frame.data(), 9 + length));

    std::uint8_t first = 0;
    if (!channel_->read(std::span(&first, 1), timeoutMs)) return result::noAnswer;
    if (first == start) return result::unexpectedFrame;
    if (first == ack) return result::success;
    channel_->purge();
    return result::noAnswer;
}

int RsFraming::readResponse(std::uint8_t command, std::span<std::uint8_t> dst, std::size_t* length,
                            unsigned timeoutMs) {
    return readResponseRest(command, dst, length, timeoutMs, 0);
}

int RsFraming::readResponseRest(std::uint8_t command, std::span<std::uint8_t> dst,
                                std::size_t* length, unsigned timeoutMs, int startConsumed) {
    if (!channel_) return result::noAnswer;
    // The header as it would stand without a consumed start: 68 L L 68 80 00 cmd.
    std::array<std::uint8_t, 7> header{};
    const std::size_t skip = startConsumed ? 1 : 0;
    if (!channel_->read(std::span(header.data() + skip, header.size() - skip), timeoutMs))
        return result::noAnswer;
    if (startConsumed)
        header[0] = start;
    else if (header[0] != start)
        return result::noAnswer;

    int outcome = result::success;
    if (header[1] != header[2] || header[3] != start || header[4] != 0x80 || header[5] != 0x00 ||
        header[6] != command)
        outcome = result::noAnswer;

    const std::uint8_t l = header[1];
    if (length) *length = l;

    std::uint8_t sum = static_cast<std::uint8_t>(0x80 + command);
    if (l != 0) {
        std::array<std::uint8_t, 255> data{};
        if (!channel_->read(std::span(data.data(), l), timeoutMs)) return result::noAnswer;
        for (std::size_t i = 0; i < l; ++i)
            sum = static_cast<std::uint8_t>(sum + data[i]);
        std::memcpy(dst.data(), data.data(), std::min<std::size_t>(l, dst.size()));
    }
    std::array<std::uint8_t, 2> tail{};
    if (!channel_->read(tail, timeoutMs)) return result::noAnswer;
    if (tail[0] != sum || tail[1] != end) outcome = result::noAnswer;
    return outcome;
}

// ---------------------------------------------------------------- commands

void RsBootloader::clearTargetChecksum() {
    descriptor_.update([](ImageDescriptor& d) { d.targetChecksum = 0; });
}

bool RsBootloader::identifyBootloader() {
    std::array<std::uint8_t, 255> data{};
    std::size_t l = 0;
    bool ok = ops_.sendCommand(cmdIdentify, {}, 100) == result::unexpectedFrame &&
              ops_.readResponseRest(cmdIdentify, data, &l, 1000, 1) == result::success && l >= 6 &&
              data[0] == 0;

    // Layout: status, version (2), 2 unused, N, N skipped bytes, n, n name bytes, region 0
    // (start, length) and, when the answer is exactly that much longer, region 1. A length
    // field that reaches past the answer fails the identification.
    std::size_t nameAt = 0, n = 0;
    if (ok) {
        const std::size_t skipped = data[5];
        const std::size_t nameLengthAt = 6 + skipped;
        ok = nameLengthAt < l;
        if (ok) {
            n = data[nameLengthAt];
            nameAt = nameLengthAt + 1;
            ok = l >= skipped + n + 15;
        }
    }
    std::string name;
    if (ok) {
        name.assign(reinterpret_cast<const char*>(&data[nameAt]), n);
        const std::size_t regionsAt = nameAt + n;
        target_.regionStart[0] = le32(&data[regionsAt]);
        target_.regionLength[0] = le32(&data[regionsAt + 4]);
        if (l == data[5] + n + 23) {
            target_.regionStart[1] = le32(&data[regionsAt + 8]);
            target_.regionLength[1] = le32(&data[regionsAt + 12]);
        }
        ok = startsWithIgnoreCase(name, familyName_);
    }

    ImageDescriptor d = descriptor_.get();
    if (!ok) {
        std::memset(d.targetName, 0, sizeof d.targetName);
        d.bootloaderVersion = 0;
        clearTargetVersions(d);
        d.targetChecksum = 0;
        descriptor_.set(d);
        target_.identified = 0;
        return false;
    }

    d.bootloaderVersion = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
    std::memset(d.targetName, 0, sizeof d.targetName);
    std::memcpy(d.targetName, name.data(), std::min<std::size_t>(name.size(), 31));
    if (!family_ || family_->identifyTarget(ops_, d, target_) != 0) {
        clearTargetVersions(d);
        d.targetChecksum = 0;
    }
    descriptor_.set(d);
    target_.identified = 1;
    return true;
}

int RsBootloader::evaluateBlankAnswer(std::span<const std::uint8_t> data, std::size_t length) {
    if (length == 0) return result::success;
    // The first location that is not blank: address and content.
    job_.value1.store(le32(&data[0]), std::memory_order_relaxed);
    job_.value2.store(le32(&data[4]), std::memory_order_relaxed);
    return result::notBlank;
}

int RsBootloader::eraseTarget() {
    clearTargetChecksum();
    if (int r = ops_.sendCommand(cmdErase, {}, 1000); r != 0) return r;
    job_.publishDone(0);
    std::array<std::uint8_t, 255> data{};
    std::size_t l = 0;
    // The erase is answered under the blank-check code.
    if (int r = ops_.readResponse(cmdBlankCheck, data, &l, 20000); r != 0) return r;
    return evaluateBlankAnswer(data, l);
}

int RsBootloader::blankCheck() {
    if (int r = ops_.sendCommand(cmdBlankCheck, {}, 1000); r != 0) return r;
    std::array<std::uint8_t, 255> data{};
    std::size_t l = 0;
    if (int r = ops_.readResponse(cmdBlankCheck, data, &l, 10000); r != 0) return r;
    return evaluateBlankAnswer(data, l);
}

int RsBootloader::bufferByte(std::uint32_t address, std::uint8_t value) {
    if (block_.open) {
        const std::uint32_t word = address & ~3u;
        if (address < block_.base || word - block_.base >= blockData)
            if (int r = flushBlock(); r != 0) return r;
    }
    if (!block_.open) {
        block_.data.fill(0xFF);
        block_.base = address & ~3u;
        block_.open = true;
    }
    block_.last = address - block_.base;
    block_.data[block_.last] = value;
    return 0;
}

int RsBootloader::flushBlock() {
    if (!block_.open) return 0;
    const std::uint32_t length = (block_.last + 4) & ~3u; // whole words up to the last byte
    std::array<std::uint8_t, 4 + blockData> frame{};
    putLe32(frame.data(), block_.base);
    std::memcpy(frame.data() + 4, block_.data.data(), length);

    const int r = ops_.sendCommand(cmdWriteBlock, std::span(frame.data(), 4 + length), 1000);
    if (r == result::success) {
        block_.open = false;
        const std::uint32_t done = job_.doneCount.load(std::memory_order_relaxed);
        job_.publishDone(done + length - (done != 0 ? 1 : 0));
        return 0;
    }
    if (r != result::unexpectedFrame) return r;

    // The device's error report: status, address, datum.
    std::array<std::uint8_t, 255> answer{};
    std::size_t l = 0;
    if (ops_.readResponseRest(cmdWriteBlock, answer, &l, 1000, 1) != 0) return result::noAnswer;
    job_.value1.store(le32(&answer[1]), std::memory_order_relaxed);
    job_.value2.store(le32(&answer[5]), std::memory_order_relaxed);
    return static_cast<std::int8_t>(answer[0]);
}

int RsBootloader::programTarget(FirmwareImage* image) {
    clearTargetChecksum();
    if (!image) return result::noImage;
    const std::uint32_t total = image->totalSize();
    job_.totalCount.store(total, std::memory_order_relaxed);
    job_.jobResult.store(0, std::memory_order_relaxed);
    job_.signalChange();

    std::uint32_t count = 0;
    std::vector<std::uint8_t> chunk(4096);
    for (std::uint32_t index = 0; count < total; ++index) {
        std::optional<RegionSpan> region;
        {
            auto lock = image->lock();
            if (lock.owns_lock()) region = image->regionAt(index);
        }
        if (!region) break;
        const std::uint64_t regionEnd = std::uint64_t{region->start} + region->length;
        for (std::uint64_t address = region->start; address < regionEnd && count < total;) {
            // Take the region's bytes a chunk at a time (pending writes win, as byteAt gives).
            std::uint32_t runStart = 0, n = 0;
            {
                auto lock = image->lock();
                if (lock.owns_lock())
                    n = image->readBlock(static_cast<std::uint32_t>(address),
                                         static_cast<std::uint32_t>(regionEnd - 1), 0, chunk.data(),
                                         &runStart, static_cast<std::int32_t>(chunk.size()));
            }
            if (n == 0) break;
            for (std::uint32_t i = 0; i < n && count < total; ++i) {
                const std::uint32_t at = runStart + i;
                job_.value1.store(at, std::memory_order_relaxed);
                if (int r = bufferByte(at, chunk[i]); r != 0) return r;
                ++count;
                if (job_.cancelFlag.load(std::memory_order_acquire)) return result::cancelled;
            }
            address = std::uint64_t{runStart} + n;
        }
    }
    return flushBlock();
}

int RsBootloader::verifyTarget(FirmwareImage* image) {
    clearTargetChecksum();
    if (int r = ops_.sendCommand(cmdChecksum, {}, 1000); r != 0) return r;

    AddressRange ranges[2] = {{target_.regionStart[0], target_.regionLength[0]},
                              {target_.regionStart[1], target_.regionLength[1]}};
    const std::uint16_t fileChecksum = image ? imageChecksum(*image, ranges) : 0;
    descriptor_.update([&](ImageDescriptor& d) { d.fileChecksum = fileChecksum; });

    std::array<std::uint8_t, 255> data{};
    std::size_t l = 0;
    if (int r = ops_.readResponse(cmdChecksum, data, &l, 10000); r != 0) return r;
    for (const AddressRange& range : ranges) {
        if (&range != &ranges[0] && range.length == 0) continue;
        std::array<std::uint8_t, 8> request{};
        putLe32(&request[0], range.start);
        putLe32(&request[4], range.length);
        if (int r = ops_.sendCommand(cmdChecksum, request, 1000); r != 0) return r;
        if (int r = ops_.readResponse(cmdChecksum, data, &l, 10000); r != 0) return r;
    }
    if (l < 5) return result::noAnswer;
    const std::uint16_t deviceChecksum = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
    job_.value2.store(deviceChecksum, std::memory_order_relaxed);
    descriptor_.update([&](ImageDescriptor& d) { d.targetChecksum = deviceChecksum; });
    if (!image) return result::noImage;
    return deviceChecksum == fileChecksum ? result::success : result::checksumMismatch;
}

int RsBootloader::finishTarget(FirmwareImage* image) {
    if (family_) {
        ImageDescriptor d = descriptor_.get();
        const int hook = family_->finishHook(ops_, image, d, target_);
        descriptor_.set(d);
        if (hook != 0) return static_cast<std::int8_t>(hook & 0xFF);
    }
    const int r = ops_.sendCommand(cmdFinish, {}, 1000);
    if (r == 0) job_.publishDone(job_.totalCount.load(std::memory_order_relaxed));
    return r;
}

int RsBootloader::startApplication() {
    return ops_.sendCommand(cmdStartApplication, {}, 1000);
}

} // namespace fwup
