/*
 * Plays the bootloader side of the HID protocol on a flash model. receive() checks each output
 * report's framing and hands its data to command(), or to takeData() while a write block is open.
 * Every reply produced along the way waits in replies_ until takeReplies() hands the batch over. A
 * write block spans several reports: writeBlock() checks the request and opens the block,
 * takeData() gathers bytes up to the requested length, and endBlock() programs them. Faults from
 * the plan are consulted at fixed points: stops, unplugs and silence before a command runs, lock
 * and checksum faults inside it, and lost or corrupt faults only on the status built by status().
 */
#include "instrument-sim/hid_session.h"

#include "instrument-sim/crc32.h"

#include <algorithm>
#include <utility>

namespace fwup::sim {
namespace {

using Block = std::vector<std::uint8_t>;

// Reads four bytes from `at` as a little-endian value; `bytes` must hold at least at+4 bytes.
std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

void putLe32(Block& block, std::size_t at, std::uint32_t value) {
    for (std::size_t k = 0; k < 4; ++k)
        block[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// "OK" and a NUL, or "ERROR", a NUL, the code, and (after data) the failing address and datum.
Block statusReport(std::uint8_t code, std::uint32_t address = 0, std::uint8_t datum = 0) {
    // Unused bytes stay zero, so "OK" is followed by its NUL, and "ERROR" by the NUL at index 5
    // before the code at 6.
    Block report(hid::blockLength, 0);
    if (code == 0) {
        std::copy_n("OK", 2, report.begin());
    } else {
        std::copy_n("ERROR", 5, report.begin());
        report[6] = code;
        putLe32(report, 7, address);
        report[11] = datum;
    }
    return report;
}

// Commands on the wire.
enum : std::uint8_t {
    identify = 0,
    erase = 1,
    writeBlockCommand = 2,
    finish = 3,
    blankCheck = 4,
    checksum = 5,
    // Value 6 has no name here, so execute() answers it, like any unknown value other than
    // familyQuery, with codeInvalidCommand.
    start = 7,
};

} // namespace

// At least one payload byte is kept (a length of 0 or 1 gives 1), so command() can always read the
// command byte.
HidSession::HidSession(FlashModel& flash, HidBootloaderIdentity identity,
                       std::uint32_t outputReportLength, FaultPlan faults)
    : flash_(flash), identity_(std::move(identity)),
      outputPayload_(std::max<std::uint32_t>(outputReportLength, 2) - 1),
      faults_(std::move(faults)) {
    faults_.setRegion0(flash_.region(0));
}

// Leaves the queue empty, so no reply is handed over twice.
std::vector<HidReply> HidSession::takeReplies() {
    return std::exchange(replies_, {});
}

void HidSession::receive(std::span<const std::uint8_t> report) {
    // After an unplug or power cut nothing is taken in, not even counted as a bad frame.
    if (hungUp_) return;
    // Every report is sent with report id 0 in front; the device numbers none.
    if (report.size() != outputPayload_ + 1 || report[0] != 0) {
        ++stats_.badFrames;
        return;
    }
    // Reports between an accepted write-block command and the block's last data byte are data, not
    // commands.
    const auto data = report.subspan(1);
    if (takingData_)
        takeData(data);
    else
        command(data);
}

void HidSession::command(std::span<const std::uint8_t> request) {
    Request r;
    r.command = request[0];
    // Counted before the hold check, so requests dropped while held still show in the command
    // counts.
    ++stats_.commands[r.command];
    // While held, only identify releases the session; it then goes on to be served as usual.
    if (holding_ && r.command != identify) return;
    holding_ = false;
    if (r.command == writeBlockCommand) {
        // Block numbers restart at 1 after each erase, because eraseFlash() zeroes the counter.
        r.block = ++blocksSinceErase_;
        r.address = le32(request, 1);
        r.length = le32(request, 5);
    }
    const Fault* stop = faults_.takeStop(r);
    // A stop finds an erase halfway through.
    if (stop && r.command == erase) eraseFlash(flash_.eraseSteps() / 2);
    // An unplug fault or a power-cut stop hangs up for good: one reply marked unplug, and
    // receive() ignores every later report.
    if (faults_.take(FaultKind::unplug, r) || (stop && stop->kind == FaultKind::powerCut)) {
        hungUp_ = true;
        replies_.push_back({r.command, {}, false, true, nullptr});
        return;
    }
    // Any other stop holds the instrument: the reply carries the fault for the server to announce,
    // and no status is sent.
    if (stop) {
        holding_ = true;
        replies_.push_back({r.command, {}, false, false, stop});
        return;
    }
    // A silenced request gets no reply at all, though its command was counted.
    if (faults_.take(FaultKind::silence, r)) return;
    execute(r);
}

void HidSession::execute(const Request& request) {
    const std::uint8_t command = request.command;
    switch (command) {
    case identify: {
        Block info(hid::blockLength, 0);
        // Version little-endian in bytes 0-1, region 0's start at 4, its length at 8, the block
        // size at 12, the name from 16.
        info[0] = static_cast<std::uint8_t>(identity_.version);
        info[1] = static_cast<std::uint8_t>(identity_.version >> 8);
        putLe32(info, 4, flash_.region(0).start);
        putLe32(info, 8, flash_.region(0).length);
        putLe32(info, 12, identity_.blockSize);
        // At most 31 name bytes, so byte 47 always stays a NUL after the name.
        const std::size_t n = std::min<std::size_t>(identity_.name.size(), 31);
        std::copy_n(identity_.name.begin(), n, info.begin() + 16);
        status(request, 0);
        answer(command, std::move(info));
        return;
    }
    case erase:
        if (faults_.take(FaultKind::locked, request)) {
            status(request, hid::codeInvalidCommand);
            return;
        }
        // SIZE_MAX steps runs the erase to the end, unlike the half erase a stop causes.
        eraseFlash(SIZE_MAX);
        status(request, 0);
        answer(command, blankAnswer());
        return;
    case writeBlockCommand:
        writeBlock(request);
        return;
    case finish:
        if (faults_.take(FaultKind::locked, request)) {
            status(request, hid::codeInvalidCommand);
            return;
        }
        flash_.writeSeal();
        stats_.sealWritten = true;
        // Every erase, programmed block and seal clears started, so it stays true only when start
        // came after the last change to the flash.
        stats_.started = false;
        status(request, 0);
        return;
    case blankCheck:
        status(request, 0);
        answer(command, blankAnswer());
        return;
    case checksum: {
        Crc32 crc;
        const FlashRange range = flash_.region(0);
        // A 64-bit counter lets the loop reach a region end of 2^32 without wrapping.
        for (std::uint64_t a = range.start; a < range.end(); ++a)
            crc.feed(flash_.byteAt(static_cast<std::uint32_t>(a)));
        std::uint32_t value = crc.value();
        // The checksum fault inverts every bit, so the value mismatches while the status still
        // says OK.
        if (faults_.take(FaultKind::checksum, request)) value = ~value;
        Block result(hid::blockLength, 0);
        putLe32(result, 0, value);
        status(request, 0);
        answer(command, std::move(result));
        return;
    }
    case start:
        stats_.started = true;
        status(request, 0);
        return;
    case hid::familyQuery:
        status(request, 0);
        answer(command, familyAnswer());
        return;
    default:
        status(request, hid::codeInvalidCommand);
        return;
    }
}

void HidSession::eraseFlash(std::size_t steps) {
    ++stats_.erases;
    blocksSinceErase_ = 0;
    flash_.erase(steps);
    stats_.started = false;
}

void HidSession::writeBlock(const Request& request) {
    std::uint8_t code = 0;
    // The first failing check wins: a locked fault, then a length other than the block size, then
    // an unaligned or unwritable address.
    if (faults_.take(FaultKind::locked, request))
        code = hid::codeInvalidCommand;
    else if (request.length != identity_.blockSize)
        code = hid::codeInvalidLength;
    else if (request.address % 4 != 0 || !flash_.writable(request.address, request.length))
        code = hid::codeInvalidParameters;
    // A refused block opens no data phase, so the reports that follow are read as commands.
    if (code != 0) {
        ++stats_.blocksRefused;
        status(request, code);
        return;
    }
    // The command's own status; line faults are kept for the one that ends the block.
    replies_.push_back({request.command, statusReport(0), false, false, nullptr});
    // Kept so endBlock() can program at its address and key faults to the same request.
    block_ = request;
    blockData_.clear();
    takingData_ = true;
}

void HidSession::takeData(std::span<const std::uint8_t> data) {
    // Takes only what the block still lacks and drops the rest of the report; with a block size of
    // 256 and 64 payload bytes, four reports of 64 fill it.
    const std::size_t wanted = block_.length - blockData_.size();
    const std::size_t n = std::min(wanted, data.size());
    blockData_.insert(blockData_.end(), data.begin(),
                      data.begin() + static_cast<std::ptrdiff_t>(n));
    if (blockData_.size() == block_.length) endBlock();
}

void HidSession::endBlock() {
    takingData_ = false;
    // An error fault refuses the block unprogrammed, reporting its start address and first data
    // byte, and the fault's own status if it gives one.
    if (const Fault* fault = faults_.take(FaultKind::error, block_)) {
        ++stats_.blocksRefused;
        status(block_, fault->statusGiven ? fault->status : hid::codeErrorAtAddress, block_.address,
               blockData_.front());
        return;
    }
    if (const auto failure = flash_.program(block_.address, blockData_)) {
        ++stats_.blocksRefused;
        status(block_, hid::codeErrorAtAddress, failure->address,
               static_cast<std::uint8_t>(failure->datum));
        return;
    }
    // Only a programmed block reaches this point, so blocksProgrammed and bytesProgrammed never
    // count refused blocks.
    ++stats_.blocksProgrammed;
    stats_.bytesProgrammed += block_.length;
    stats_.started = false;
    status(block_, 0, 0, 0, true);
}

void HidSession::status(const Request& request, std::uint8_t code, std::uint32_t address,
                        std::uint8_t datum, bool blockDone) {
    Block report = statusReport(code, address, datum);
    // Line faults hit the status that ends the request.
    if (faults_.take(FaultKind::lost, request)) return;
    // Flipping the lowest bit of the first byte keeps the length but spoils the status's leading
    // text.
    if (faults_.take(FaultKind::corrupt, request)) report[0] ^= 0x01;
    // blockDone survives only on a successful status, so a refused block never counts as finished.
    replies_.push_back(
        {request.command, std::move(report), blockDone && code == 0, false, nullptr});
}

void HidSession::answer(std::uint8_t command, std::vector<std::uint8_t> block) {
    replies_.push_back({command, std::move(block), false, false, nullptr});
}

std::vector<std::uint8_t> HidSession::blankAnswer() const {
    Block block(hid::blockLength, 0);
    block[0] = 4;
    // Byte 1 stays 0 on a blank flash; otherwise it is 1, with the first non-blank address at
    // bytes 2-5 and its content at 6-9.
    if (const auto found = flash_.firstNonBlank()) {
        block[1] = 1;
        putLe32(block, 2, found->address);
        putLe32(block, 6, found->content);
    }
    return block;
}

// The answer block read from the flash at the application's identity block, as it stands: an
// erased one reads 0xFF throughout, one being written what has been written so far.
std::vector<std::uint8_t> HidSession::familyAnswer() const {
    Block block(hid::blockLength);
    for (std::uint32_t i = 0; i < block.size(); ++i)
        block[i] = flash_.byteAt(identity_.identityBlockAddress + i);
    return block;
}

} // namespace fwup::sim
