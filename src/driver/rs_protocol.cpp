/*
 * Implements the framed serial protocol of the RS bootloader and the commands built on it.
 * RsFraming builds command frames and writes them through the channel. It then reads either a
 * single acknowledgement byte or a full response frame, checking its header, checksum and end
 * byte. When a trace is attached, it gathers the received bytes and writes them as one rx line per
 * answer. BootloaderCommands drives identify, erase, blank check, programming, verify, finish and
 * start through the ProtocolOps it is given, publishing progress and failure details in the shared
 * job and results in the shared descriptor. RsBootloader adds the selected family's identification
 * and finish hook, and sends write blocks, turning a refused block's frame into its error.
 */
#include "driver/rs_protocol.h"

#include "driver/identification.h"
#include "image/checksum.h"
#include "image/firmware_image.h"
#include "platform/little_endian.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace fwup {

// ---------------------------------------------------------------- framing

std::string_view commandName(std::uint8_t command) {
    // Unknown codes get the generic name, so every trace line still has a label.
    switch (command) {
    case cmdIdentify:
        return "identify";
    case cmdErase:
        return "erase";
    case cmdWriteBlock:
        return "write block";
    case cmdFinish:
        return "finish";
    case cmdBlankCheck:
        return "blank check";
    case cmdChecksum:
        return "checksum";
    case cmdStartApplication:
        return "start application";
    case cmdReadMemory:
        return "read memory";
    default:
        return "command";
    }
}

bool RsFraming::receive(std::span<std::uint8_t> bytes, unsigned timeoutMs) {
    const std::size_t got = channel_->read(bytes, timeoutMs);
    // Bytes are kept only while tracing. A short read still keeps what did arrive, so the trace
    // shows the partial answer.
    if (trace_) answer_.insert(answer_.end(), bytes.begin(), bytes.begin() + got);
    return got == bytes.size();
}

// Emits everything received since the last call as one rx line and starts collecting afresh;
// without a trace answer_ stays empty.
void RsFraming::answered(std::string_view what) {
    if (!trace_) return;
    trace_->transfer(ProtocolTrace::Direction::rx, answer_, what);
    answer_.clear();
}

std::string RsFraming::answerText(std::uint8_t command, std::string_view verdict) const {
    std::string text = "answer to " + std::string(commandName(command));
    // Command and length come from the received header's bytes 6 and 1, and only once all seven
    // header bytes have arrived.
    if (answer_.size() >= 7)
        text += " (cmd " + std::to_string(answer_[6]) + ", L " + std::to_string(answer_[1]) + ")";
    if (!verdict.empty()) text += ", " + std::string(verdict);
    return text;
}

int RsFraming::sendCommandEx(std::uint8_t command, std::span<const std::uint8_t> data,
                             unsigned timeoutMs, int mode) {
    // More than 255 data bytes cannot fit the single length byte, so such a request is refused
    // before anything is sent.
    if (!channel_ || data.size() > 255) return result::noAnswer;
    // The start of a response frame that nobody read on stays in the trace as it came.
    if (!answer_.empty()) answered("frame not read");
    // A negative mode sends nothing and only waits for the answer to a command already sent; a
    // positive mode sends without waiting.
    if (mode >= 0) {
        std::array<std::uint8_t, 9 + 255> frame{};
        const auto length = static_cast<std::uint8_t>(data.size());
        frame[0] = start;
        // Bytes 4 and 5 stay zero from the value-initialised array. The checksum is the command
        // plus every data byte modulo 256: command 7 with no data gives 7, and with data bytes 250
        // and 10 gives 11.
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
        const std::span<const std::uint8_t> bytes(frame.data(), 9 + length);
        const bool written = channel_->write(bytes);
        if (trace_)
            trace_->transfer(ProtocolTrace::Direction::tx, bytes,
                             std::string(commandName(command)) + " (cmd " +
                                 std::to_string(command) + ", L " + std::to_string(length) + ")" +
                                 (written ? "" : ", not written"));
        if (mode > 0) return result::success; // the answer is read later
    }

    std::uint8_t first = 0;
    if (!receive(std::span(&first, 1), timeoutMs)) {
        answered("time-out waiting for the answer to " + std::string(commandName(command)));
        return result::noAnswer;
    }
    // The answer is a response frame rather than an acknowledgement. Its first byte is already
    // consumed, so the caller reads the rest through readResponseRest with startConsumed set.
    if (first == start) return result::unexpectedFrame; // its line comes with the rest
    if (first == ack) {
        answered("ack");
        return result::success;
    }
    answered("not an answer to " + std::string(commandName(command)) + "; purge");
    // Any other byte means the stream is out of step, so pending input is dropped.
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
    if (!startConsumed && !answer_.empty()) answered("frame not read");
    // The header as it would stand without a consumed start: 68 L L 68 80 00 cmd.
    std::array<std::uint8_t, 7> header{};
    // With the start byte already consumed, reading begins at header[1], and header[0] is filled
    // in afterwards so the checks below see a whole header.
    const std::size_t skip = startConsumed ? 1 : 0;
    const auto timedOut = [&] {
        answered(answerText(command, "time-out"));
        return result::noAnswer;
    };
    if (!receive(std::span(header.data() + skip, header.size() - skip), timeoutMs))
        return timedOut();
    if (startConsumed)
        header[0] = start;
    else if (header[0] != start) {
        answered(answerText(command, "no frame"));
        return result::noAnswer;
    }

    int outcome = result::success;
    // A malformed header only marks the outcome. The frame is still read to its end using its
    // length byte, so its bytes are not taken for the next answer.
    if (header[1] != header[2] || header[3] != start || header[4] != 0x80 || header[5] != 0x00 ||
        header[6] != command)
        outcome = result::noAnswer;

    const std::uint8_t l = header[1];
    // The length is reported even for a bad frame.
    if (length) *length = l;

    // The checksum covers response header bytes 4 to 6 plus the data, and byte 5 must be zero, so
    // it starts at 0x80 plus the command. For example, command 7 with no data expects 135.
    std::uint8_t sum = static_cast<std::uint8_t>(0x80 + command);
    if (l != 0) {
        std::array<std::uint8_t, 255> data{};
        if (!receive(std::span(data.data(), l), timeoutMs)) return timedOut();
        for (std::size_t i = 0; i < l; ++i)
            sum = static_cast<std::uint8_t>(sum + data[i]);
        // Data beyond dst is still summed but dropped; the reported length still says how much
        // came.
        std::memcpy(dst.data(), data.data(), std::min<std::size_t>(l, dst.size()));
    }
    std::array<std::uint8_t, 2> tail{};
    if (!receive(tail, timeoutMs)) return timedOut();
    if (tail[0] != sum || tail[1] != end) outcome = result::noAnswer;
    answered(answerText(command, outcome == result::success ? "" : "bad frame"));
    return outcome;
}

// ---------------------------------------------------------------- commands

void BootloaderCommands::clearTargetChecksum() {
    // Any checksum from an earlier verify is stale once an erase, program or verify starts.
    descriptor_.update([](ImageDescriptor& d) { d.targetChecksum = 0; });
}

bool BootloaderCommands::identifyBootloader() {
    std::array<std::uint8_t, 255> data{};
    std::size_t l = 0;
    // The identify answer must arrive as a response frame rather than an acknowledgement, with a
    // zero status byte. The first byte gets 100 ms and the rest of the frame 1000 ms.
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
            // With N skipped bytes and an n-byte name, region 0 ends at offset 15+N+n, which is
            // the minimum length. For example, N 0 and n 4 put the name at 7..10 and region 0 at
            // 11..18, needing 19 bytes; exactly 27 bytes adds region 1 at 19..26.
            ok = l >= skipped + n + 15;
        }
    }
    // Every answer states all the regions there are: none is left over from an earlier one. The
    // family reads the flash through them; a pass that a cancel cuts short leaves them as they
    // were.
    using Regions = std::array<std::uint32_t, TargetInfo::maxRegions>;
    const auto storeRegions = [this](const Regions& starts, const Regions& lengths) {
        std::copy(starts.begin(), starts.end(), record_.regionStart.begin());
        std::copy(lengths.begin(), lengths.end(), record_.regionLength.begin());
    };
    // These are the regions as they stood before this pass, put back if a cancel makes the pass
    // inconclusive.
    Regions knownStarts{};
    Regions knownLengths{};
    std::copy(record_.regionStart.begin(), record_.regionStart.end(), knownStarts.begin());
    std::copy(record_.regionLength.begin(), record_.regionLength.end(), knownLengths.begin());
    std::string name;
    if (ok) {
        name.assign(reinterpret_cast<const char*>(&data[nameAt]), n);
        const std::size_t regionsAt = nameAt + n;
        Regions starts{};
        Regions lengths{};
        starts[0] = le32(&data[regionsAt]);
        lengths[0] = le32(&data[regionsAt + 4]);
        if (l == data[5] + n + 23) {
            starts[1] = le32(&data[regionsAt + 8]);
            lengths[1] = le32(&data[regionsAt + 12]);
        }
        storeRegions(starts, lengths);
        // The name need only begin with the family name, ignoring case.
        ok = startsWithIgnoreCase(name, familyName_);
    }

    ImageDescriptor d = descriptor_.get();
    std::optional<TargetFirmware> firmware;
    std::optional<int> unread; // the family's failed read of a bootloader that answered
    if (ok) {
        // The version is read from bytes 1 and 2, low byte first, so 0x02 then 0x01 gives 0x0102.
        d.bootloaderVersion = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
        std::memset(d.targetName, 0, sizeof d.targetName);
        // Names longer than 31 bytes are cut to 31 in the zeroed field.
        std::memcpy(d.targetName, name.data(), std::min<std::size_t>(name.size(), 31));
        const std::optional<int> familyResult = identifyFamily(d);
        firmware = familyVerdict(familyResult, d);
        // When familyVerdict gives no firmware, the family's result (which may be empty) is kept
        // and reported through unreadable_.
        if (!firmware) unread = familyResult;
        ok = firmware.has_value();
    }
    // A pass whose transfers a cancel cut short says nothing about the target (the button that
    // ends a wait does this): it stays as it was identified.
    if (!ok && job_.cancelFlag.load(std::memory_order_acquire)) {
        storeRegions(knownStarts, knownLengths);
        // Returns the earlier identification without touching the descriptor or unreadable_.
        return record_.identified == 1;
    }
    // Every pass that is not cut short by a cancel reports whether its family read failed.
    if (unread)
        unreadable_.failed(name, *unread);
    else
        unreadable_.settled();
    if (!ok) {
        // A failed pass clears the target and its regions, so nothing from an earlier target
        // remains.
        clearTarget(d);
        storeRegions({}, {});
    }
    descriptor_.setIdentification(d, ok, firmware.value_or(TargetFirmware::present));
    record_.identified = ok ? 1 : 0;
    return ok;
}

int BootloaderCommands::evaluateBlankAnswer(std::span<const std::uint8_t> data,
                                            std::size_t length) {
    // An empty answer means the whole range is blank.
    if (length == 0) return result::success;
    // The first location that is not blank: address and content. An answer too short to say
    // where is no valid answer, not a location of zeros.
    if (length < 8) return result::noAnswer;
    // value1 and value2 carry the address and content quoted by the not-blank message.
    job_.value1.store(le32(&data[0]), std::memory_order_relaxed);
    job_.value2.store(le32(&data[4]), std::memory_order_relaxed);
    return result::notBlank;
}

int BootloaderCommands::eraseTarget() {
    clearTargetChecksum();
    if (int r = ops_.sendCommand(cmdErase, {}, 1000); r != 0) return r;
    // Progress restarts at zero once the device has accepted the erase.
    job_.publishDone(0);
    std::array<std::uint8_t, 255> data{};
    std::size_t l = 0;
    // The erase is answered under the blank-check code.
    if (int r = ops_.readResponse(cmdBlankCheck, data, &l, waits_.eraseMs); r != 0) return r;
    // The erase reports like a blank check, so a failed erase shows the first location that is
    // still not blank.
    return evaluateBlankAnswer(data, l);
}

int BootloaderCommands::blankCheck() {
    if (int r = ops_.sendCommand(cmdBlankCheck, {}, 1000); r != 0) return r;
    std::array<std::uint8_t, 255> data{};
    std::size_t l = 0;
    if (int r = ops_.readResponse(cmdBlankCheck, data, &l, waits_.blankCheckMs); r != 0) return r;
    return evaluateBlankAnswer(data, l);
}

std::vector<std::uint8_t> BootloaderCommands::blockRequest(std::uint32_t base,
                                                           std::span<const std::uint8_t> data) {
    // The request is the block's base address as four bytes, low byte first, followed by the data.
    std::vector<std::uint8_t> request(4 + data.size());
    putLe32(request.data(), base);
    std::copy(data.begin(), data.end(), request.begin() + 4);
    return request;
}

int BootloaderCommands::readBlockError() {
    // The device's error report: status, address, datum.
    std::array<std::uint8_t, 255> answer{};
    std::size_t l = 0;
    // Called after sendBlock found a response frame, so its start byte is already consumed. Fewer
    // than nine bytes cannot hold the status, address and datum.
    if (ops_.readResponseRest(cmdWriteBlock, answer, &l, 1000, 1) != 0 || l < 9)
        return result::noAnswer;
    job_.value1.store(le32(&answer[1]), std::memory_order_relaxed);
    job_.value2.store(le32(&answer[5]), std::memory_order_relaxed);
    const int status = answer[0];
    // A status of zero inside an error frame still does not count as success; it becomes noAnswer.
    return status != 0 ? status : result::noAnswer;
}

int BootloaderCommands::programTarget(FirmwareImage* image) {
    clearTargetChecksum();
    const int r = programImage(
        image, job_, writer_, [this](std::uint32_t base, std::span<const std::uint8_t> data) {
            // Never more than a frame carries.
            return data.size() > blockData ? result::noAnswer : sendBlock(base, data);
        });
    // Answers still due are read whatever happened, so that nothing is left in flight; after a
    // failure the first failure stays the result.
    const int due = collectAnswers();
    return r != 0 ? r : due;
}

int BootloaderCommands::verifyTarget(FirmwareImage* image) {
    clearTargetChecksum();
    if (int r = ops_.sendCommand(cmdChecksum, {}, 1000); r != 0) return r;

    AddressRange ranges[2] = {{record_.regionStart[0], record_.regionLength[0]},
                              {record_.regionStart[1], record_.regionLength[1]}};
    // The file checksum is computed after the command is sent and before its answer is read, over
    // the regions that the last identify reported.
    const std::uint16_t fileChecksum = image ? imageChecksum(*image, ranges) : 0;
    descriptor_.update([&](ImageDescriptor& d) { d.fileChecksum = fileChecksum; });

    std::array<std::uint8_t, 255> data{};
    std::size_t l = 0;
    if (int r = ops_.readResponse(cmdChecksum, data, &l, waits_.checksumMs); r != 0) return r;
    for (const AddressRange& range : ranges) {
        // Region 0 is always requested, and region 1 only when it has a length. Each request is
        // eight bytes: start then length, low byte first.
        if (&range != &ranges[0] && range.length == 0) continue;
        std::array<std::uint8_t, 8> request{};
        putLe32(&request[0], range.start);
        putLe32(&request[4], range.length);
        if (int r = ops_.sendCommand(cmdChecksum, request, 1000); r != 0) return r;
        if (int r = ops_.readResponse(cmdChecksum, data, &l, waits_.checksumMs); r != 0) return r;
    }
    // Only the last range's answer is used. Its checksum sits in bytes 1 and 2, low byte first,
    // and fewer than five bytes is not a valid answer.
    if (l < 5) return result::noAnswer;
    const std::uint16_t deviceChecksum = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
    // value2 feeds the checksum-mismatch message, which quotes it beside the file checksum.
    job_.value2.store(deviceChecksum, std::memory_order_relaxed);
    descriptor_.update([&](ImageDescriptor& d) { d.targetChecksum = deviceChecksum; });
    // Without an image, the device checksum is still stored and published before the call fails.
    if (!image) return result::noImage;
    return deviceChecksum == fileChecksum ? result::success : result::checksumMismatch;
}

int BootloaderCommands::finishTarget(FirmwareImage* image) {
    // A non-zero result from the family hook stops before the finish command is sent.
    if (const int hook = beforeFinish(image); hook != 0) return hook;
    const int r = ops_.sendCommand(cmdFinish, {}, 1000);
    // On success, progress jumps to the job's total count.
    if (r == 0) job_.publishDone(job_.totalCount.load(std::memory_order_relaxed));
    return r;
}

int BootloaderCommands::startApplication() {
    return ops_.sendCommand(cmdStartApplication, {}, 1000);
}

// ---------------------------------------------------------------- RS

RsBootloader::RsBootloader(ProtocolOps& ops, UpdateJob& job, SharedDescriptor& descriptor,
                           TargetInfo& target)
    : BootloaderCommands(ops, job, descriptor,
                         {target.identified, target.regionStart, target.regionLength},
                         {.eraseMs = 20000, .blankCheckMs = 10000, .checksumMs = 10000}),
      target_(target) {}

std::optional<int> RsBootloader::identifyFamily(ImageDescriptor& descriptor) {
    // Without a selected family, identification yields no result.
    if (!family_) return std::nullopt;
    return family_->identifyTarget(ops_, descriptor, target_);
}

int RsBootloader::beforeFinish(FirmwareImage* image) {
    if (!family_) return 0;
    ImageDescriptor d = descriptor_.get();
    const int hook = family_->finishHook(ops_, image, d, target_);
    // The hook works on a copy of the descriptor, which is written back whatever the hook
    // returned.
    descriptor_.set(d);
    return hook;
}

int RsBootloader::sendBlock(std::uint32_t base, std::span<const std::uint8_t> data) {
    const int r = ops_.sendCommand(cmdWriteBlock, blockRequest(base, data), 1000);
    // A response frame in place of the acknowledgement reports that the block was refused.
    return r == result::unexpectedFrame ? readBlockError() : r;
}

} // namespace fwup
