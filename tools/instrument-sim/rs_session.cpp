/*
 * Turns the bytes an updater writes into RS bootloader requests over a FlashModel and queues the
 * answers. receive adds bytes to a pending buffer, and parse cuts complete frames out of it,
 * keeping any partial tail for the next call. dispatch applies the FaultPlan to each request and
 * then hangs up, holds, stays silent or hands the request to execute, whose handlers fill the
 * reply. The caller drains the queue with takeReplies after each receive.
 */
#include "instrument-sim/rs_session.h"

#include <string_view>
#include <utility>

namespace fwup::sim {
namespace {

std::uint32_t le32(std::span<const std::uint8_t> bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

void putLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void putLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// The frame is start, length twice, start, response control, zero, command, data, sum, end. The
// sum adds control, command and data modulo 256, and the length byte limits data to 255 bytes.
void appendFrame(std::vector<std::uint8_t>& out, std::uint8_t command,
                 std::span<const std::uint8_t> data) {
    const auto length = static_cast<std::uint8_t>(data.size());
    out.insert(out.end(), {rs::frameStart, length, length, rs::frameStart, rs::responseControl,
                           0x00, command});
    std::uint8_t sum = static_cast<std::uint8_t>(rs::responseControl + command);
    for (std::uint8_t b : data)
        sum = static_cast<std::uint8_t>(sum + b);
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(sum);
    out.push_back(rs::frameEnd);
}

// Every refusal has the same shape: status, then two numbers (for a write block the updater
// reports them as address and datum).
std::vector<std::uint8_t> errorFrame(std::uint8_t command, std::uint8_t status,
                                     std::uint32_t value1 = 0, std::uint32_t value2 = 0) {
    std::vector<std::uint8_t> data{status};
    putLe32(data, value1);
    putLe32(data, value2);
    std::vector<std::uint8_t> out;
    appendFrame(out, command, data);
    return out;
}

// A lone acknowledgement byte comes before the frame, as in the erase, blank check and checksum
// answers.
std::vector<std::uint8_t> ackThenFrame(std::uint8_t command, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out{rs::ack};
    appendFrame(out, command, data);
    return out;
}

} // namespace

RsSession::RsSession(FlashModel& flash, BootloaderIdentity identity, FaultPlan faults)
    : flash_(flash), identity_(std::move(identity)), faults_(std::move(faults)) {
    faults_.setRegion0(flash_.region(0));
}

void RsSession::receive(std::span<const std::uint8_t> bytes, std::chrono::microseconds now) {
    if (hungUp_) return;
    // A partial frame left waiting longer than frameGap is dropped and counted as one bad frame. A
    // call with no bytes still runs this check, so it can flush a stale tail.
    if (!pending_.empty() && now - lastByte_ > frameGap) {
        ++stats_.badFrames;
        pending_.clear();
    }
    if (!bytes.empty()) lastByte_ = now;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    parse();
}

std::vector<Reply> RsSession::takeReplies() {
    return std::exchange(replies_, {});
}

void RsSession::parse() {
    std::size_t pos = 0;
    const std::size_t size = pending_.size();
    while (!hungUp_) {
        while (pos < size && pending_[pos] != rs::frameStart) {
            ++pos;
            ++stats_.strayBytes;
        }
        if (size - pos < 7) break;
        const std::uint8_t* frame = &pending_[pos];
        // A start byte whose header does not hold up is noise: look for the next one.
        if (frame[1] != frame[2] || frame[3] != rs::frameStart || frame[4] != 0 || frame[5] != 0) {
            ++stats_.badFrames;
            ++pos;
            continue;
        }
        const std::size_t length = frame[1];
        // A whole frame is 9 + length bytes: with 4 data bytes, the sum is at offset 11 and the
        // end at 12.
        if (size - pos < 9 + length) break;
        // Starting the sum from the command works because the control byte, the only other summed
        // byte, is zero here.
        std::uint8_t sum = frame[6];
        for (std::size_t i = 0; i < length; ++i)
            sum = static_cast<std::uint8_t>(sum + frame[7 + i]);
        // A damaged request gets no answer at all; the updater sees its time-out.
        if (frame[7 + length] != sum || frame[8 + length] != rs::frameEnd) {
            ++stats_.badFrames;
            ++pos;
            continue;
        }
        dispatch(frame[6], {frame + 7, length});
        pos += 9 + length;
    }
    // Drops only what was consumed, so an incomplete frame stays for the next call; nothing
    // survives a hang-up.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
    if (hungUp_) pending_.clear();
}

void RsSession::dispatch(std::uint8_t command, std::span<const std::uint8_t> data) {
    // Counted before any hold or fault, so ignored and faulted requests show too.
    ++stats_.commands[command];
    // While held, only identify (command 0) gets through, and it clears the hold; anything else is
    // dropped with no reply queued.
    if (holding_ && command != 0) return;
    holding_ = false;
    Request request;
    request.command = command;
    if (command == 2) {
        // Write blocks are numbered from 1 after each erase, refused ones included. Address and
        // length keep their defaults when the data is under four bytes.
        request.block = ++blocksSinceErase_;
        if (data.size() >= 4) {
            request.address = le32(data);
            request.length = static_cast<std::uint32_t>(data.size() - 4);
        }
    }

    Reply reply;
    reply.command = command;
    const Fault* stop = faults_.takeStop(request);
    // A stop finds an erase halfway through.
    if (stop && command == 1) eraseFlash(flash_.eraseSteps() / 2);
    // An unplug, or a stop of kind powerCut, hangs up: parse stops and clears what is pending, and
    // receive ignores later bytes. Any other stop holds the line.
    if (faults_.take(FaultKind::unplug, request) || (stop && stop->kind == FaultKind::powerCut)) {
        reply.hangUp = true;
        hungUp_ = true;
    } else if (stop) {
        reply.held = stop;
        holding_ = true;
    } else if (!faults_.take(FaultKind::silence, request)) {
        execute(request, data, reply);
        // Line faults hit the byte in the middle of the answer: the acknowledgement itself, or
        // a byte inside the frame that follows it.
        if (!reply.bytes.empty() && faults_.take(FaultKind::lost, request))
            reply.bytes.erase(reply.bytes.begin() +
                              static_cast<std::ptrdiff_t>(reply.bytes.size() / 2));
        // On a lone ack, lost empties it; corrupt, checked after, flips its low bit.
        if (!reply.bytes.empty() && faults_.take(FaultKind::corrupt, request))
            reply.bytes[reply.bytes.size() / 2] ^= 0x01;
        // Only an unaltered single ack counts as a block acknowledgement, so damaged ones are not
        // timed.
        reply.blockAck = reply.blockAck && reply.bytes.size() == 1 && reply.bytes[0] == rs::ack;
    }
    replies_.push_back(std::move(reply));
}

void RsSession::execute(const Request& request, std::span<const std::uint8_t> data, Reply& reply) {
    const std::uint8_t command = request.command;
    const auto dataLength = static_cast<std::uint32_t>(data.size());
    // Commands 0, 2, 5 and 8 take data and have handlers. Commands 1, 3, 4 and 7 fall through to
    // the data-less checks, and any other code is refused as invalid.
    switch (command) {
    case 0:
        identify(data, reply);
        return;
    case 2:
        writeBlock(request, data, reply);
        return;
    case 5:
        checksum(request, data, reply);
        return;
    case 8:
        readMemory(data, reply);
        return;
    case 1:
    case 3:
    case 4:
    case 7:
        break;
    default:
        reply.bytes = errorFrame(command, rs::statusInvalidCommand);
        return;
    }

    // The commands without data.
    if (dataLength != 0) {
        reply.bytes = errorFrame(command, rs::statusInvalidLength, 0, dataLength);
        return;
    }
    switch (command) {
    case 1: // erase; the answer is the blank check that follows it, hence command code 4
        // A locked flash erases nothing.
        eraseFlash(faults_.take(FaultKind::locked, request) ? 0 : SIZE_MAX);
        // Answered even when locked; the blank check then reports whatever the flash still holds.
        reply.bytes = ackThenFrame(4, blankAnswer());
        return;
    case 3: // finish
        // A locked finish writes no seal but is still acknowledged.
        if (!faults_.take(FaultKind::locked, request)) {
            flash_.writeSeal();
            stats_.sealWritten = true;
            stats_.started = false;
        }
        reply.bytes = {rs::ack};
        return;
    case 4:
        reply.bytes = ackThenFrame(4, blankAnswer());
        return;
    case 7:
        stats_.started = true;
        reply.bytes = {rs::ack};
        return;
    }
}

// Counts every erase, even one of zero steps, and restarts block numbering. Only an erase of at
// least one step clears started.
void RsSession::eraseFlash(std::size_t steps) {
    ++stats_.erases;
    blocksSinceErase_ = 0;
    flash_.erase(steps);
    if (steps > 0) stats_.started = false;
}

void RsSession::identify(std::span<const std::uint8_t> data, Reply& reply) {
    if (!data.empty()) {
        reply.bytes =
            errorFrame(0, rs::statusInvalidLength, 0, static_cast<std::uint32_t>(data.size()));
        return;
    }
    // The answer is status 0, version, maximum block data, a 4 for the serial's size, the serial,
    // the name's length and the name, then each region's start and length.
    std::vector<std::uint8_t> answer{0};
    putLe16(answer, identity_.version);
    putLe16(answer, rs::maxBlockData);
    answer.push_back(4); // the serial number field that follows
    putLe32(answer, identity_.serialNumber);
    // The whole answer has to fit one frame (255 data bytes); a longer name is cut.
    const std::size_t room = 255 - answer.size() - 1 - 8 * std::size_t(flash_.regionCount());
    const std::string_view name = std::string_view(identity_.name).substr(0, room);
    answer.push_back(static_cast<std::uint8_t>(name.size()));
    answer.insert(answer.end(), name.begin(), name.end());
    for (int i = 0; i < flash_.regionCount(); ++i) {
        putLe32(answer, flash_.region(i).start);
        putLe32(answer, flash_.region(i).length);
    }
    appendFrame(reply.bytes, 0, answer);
}

void RsSession::writeBlock(const Request& request, std::span<const std::uint8_t> data,
                           Reply& reply) {
    const auto dataLength = static_cast<std::uint32_t>(data.size());
    // Data is a 4-byte address plus payload: at least one word of payload, at most maxBlockData
    // bytes, whole words only. For example, 12 bytes means 8 to program.
    if (dataLength < 8 || dataLength > 4 + rs::maxBlockData || dataLength % 4 != 0) {
        ++stats_.blocksRefused;
        reply.bytes = errorFrame(2, rs::statusInvalidLength, request.address, dataLength);
        return;
    }
    const std::uint32_t address = request.address;
    const auto payload = data.subspan(4);
    std::uint8_t status = 0;
    // A refusal echoes the address and the first payload word, unless programming itself failed,
    // which reports where.
    std::uint32_t value1 = address;
    std::uint32_t value2 = le32(payload);
    // Checks run in this order, and each fault is taken only when the checks before it pass, so a
    // misaligned or illegal block uses up no error or locked fault.
    if (address % 4 != 0) {
        status = rs::statusInvalidParameters;
    } else if (!flash_.writable(address, request.length)) {
        status = rs::statusIllegalAddress;
    } else if (const Fault* fault = faults_.take(FaultKind::error, request)) {
        status = fault->status;
    } else if (faults_.take(FaultKind::locked, request)) {
        status = rs::statusErrorOccurred;
    } else if (const auto failure = flash_.program(address, payload)) {
        status = rs::statusErrorOccurred;
        value1 = failure->address;
        value2 = failure->datum;
    }
    if (status != 0) {
        ++stats_.blocksRefused;
        reply.bytes = errorFrame(2, status, value1, value2);
        return;
    }
    ++stats_.blocksProgrammed;
    stats_.bytesProgrammed += request.length;
    stats_.started = false;
    reply.bytes = {rs::ack};
    reply.blockAck = true;
}

void RsSession::checksum(const Request& request, std::span<const std::uint8_t> data, Reply& reply) {
    std::uint8_t status = 0;
    std::uint16_t value = 0;
    if (data.empty()) {
        // The bare request starts a verify: checksum over all regions, fresh running value.
        runningChecksum_.reset();
        Crc16 all;
        for (int i = 0; i < flash_.regionCount(); ++i) {
            const FlashRange r = flash_.region(i);
            for (std::uint64_t a = r.start; a < r.end(); ++a)
                all.feed(flash_.byteAt(static_cast<std::uint32_t>(a)));
        }
        value = all.value();
    } else if (data.size() == 8) {
        const FlashRange range{le32(data), le32(data.subspan(4))};
        // A zero-length or unreadable range gets a status with value 0, still after an ack.
        if (range.length == 0 || !flash_.readable(range.start, range.length)) {
            status = rs::statusInvalidParameters;
        } else {
            // Region requests continue one running value, so the answer for the last region
            // covers all regions asked for, as the updater's own checksum does. Asking for
            // region 0 starts over.
            if (range.start == flash_.region(0).start) runningChecksum_.reset();
            for (std::uint64_t a = range.start; a < range.end(); ++a)
                runningChecksum_.feed(flash_.byteAt(static_cast<std::uint32_t>(a)));
            value = runningChecksum_.value();
        }
    } else {
        reply.bytes =
            errorFrame(5, rs::statusInvalidLength, 0, static_cast<std::uint32_t>(data.size()));
        return;
    }
    if (status == 0 && faults_.take(FaultKind::checksum, request))
        value = static_cast<std::uint16_t>(~value);
    std::vector<std::uint8_t> answer{status};
    putLe16(answer, value);
    putLe16(answer, 0);
    reply.bytes = ackThenFrame(5, answer);
}

void RsSession::readMemory(std::span<const std::uint8_t> data, Reply& reply) {
    std::vector<std::uint8_t> answer;
    // Data must be exactly the address and the count; otherwise the answer has the same shape,
    // zeroed.
    if (data.size() != 5) {
        answer = {rs::statusInvalidLength, 0, 0, 0, 0, 0};
    } else {
        const std::uint32_t address = le32(data);
        const std::uint8_t count = data[4];
        std::uint8_t status = 0;
        // A count of 0 skips the address check and answers with no bytes; unlike the checksum
        // answer, no ack comes first.
        if (count > rs::maxReadCount)
            status = rs::statusInvalidLength;
        else if (count != 0 && !flash_.readable(address, count))
            status = rs::statusIllegalAddress;
        answer.push_back(status);
        putLe32(answer, address);
        answer.push_back(count);
        if (status == 0)
            for (std::uint32_t i = 0; i < count; ++i)
                answer.push_back(flash_.byteAt(address + i));
    }
    appendFrame(reply.bytes, 8, answer);
}

// Empty when firstNonBlank finds nothing; otherwise the first non-blank address and its content,
// 32 bits each.
std::vector<std::uint8_t> RsSession::blankAnswer() const {
    std::vector<std::uint8_t> answer;
    if (const auto found = flash_.firstNonBlank()) {
        putLe32(answer, found->address);
        putLe32(answer, found->content);
    }
    return answer;
}

} // namespace fwup::sim
