/*
 * Builds and checks protocol frames the way the updater does, and pairs a flash model with a
 * session for the tests. request() makes a request frame, and parseResponse() validates one
 * response frame. le32, readLe32 and join assemble and read the little-endian fields. Device sends
 * one request at a time and takes the session's replies after each.
 */
#pragma once

#include "instrument-sim/flash_model.h"
#include "instrument-sim/rs_session.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace fwup::sim::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// The top byte is widened to 32 bits before its shift, because a byte of 0x80 or more shifted by
// 24 would not fit a signed int; the lower bytes fit after promotion.
inline std::uint32_t readLe32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Written from the frame table, the way the updater builds requests.
inline Bytes request(std::uint8_t command, const Bytes& data = {}) {
    // The length byte holds at most 255, so data must stay within 255 bytes.
    const auto length = static_cast<std::uint8_t>(data.size());
    Bytes out{0x68, length, length, 0x68, 0x00, 0x00, command};
    // The checksum is the command plus each data byte modulo 256; the two zero control bytes add
    // nothing.
    std::uint8_t sum = command;
    for (std::uint8_t b : data)
        sum = static_cast<std::uint8_t>(sum + b);
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(sum);
    out.push_back(0x16);
    return out;
}

struct Frame {
    std::uint8_t command = 0;
    Bytes data;
};

// Checks one whole response frame the way the updater does; empty when any check fails.
inline std::optional<Frame> parseResponse(std::span<const std::uint8_t> bytes) {
    // A response carries control bytes 0x80 0x00 and must be exactly 9 framing bytes plus the
    // stated length.
    if (bytes.size() < 9 || bytes[0] != 0x68 || bytes[1] != bytes[2] || bytes[3] != 0x68 ||
        bytes[4] != 0x80 || bytes[5] != 0x00 || bytes.size() != 9u + bytes[1])
        return std::nullopt;
    Frame frame{bytes[6], Bytes(bytes.begin() + 7, bytes.end() - 2)};
    // The sum starts at 0x80 because that control byte counts, so an empty command-4 frame sums to
    // 0x84.
    std::uint8_t sum = static_cast<std::uint8_t>(0x80 + frame.command);
    for (std::uint8_t b : frame.data)
        sum = static_cast<std::uint8_t>(sum + b);
    if (bytes[bytes.size() - 2] != sum || bytes.back() != 0x16) return std::nullopt;
    return frame;
}

// A session on its own flash, asked one request at a time.
struct Device {
    explicit Device(FaultPlan faults = {}, FlashRange region0 = {0x104000, 0x7BFFC},
                    FlashRange region1 = {})
        : flash(region0, region1), session(flash, BootloaderIdentity{}, std::move(faults)) {}
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    Reply exchange(std::uint8_t command, const Bytes& data = {}) {
        session.receive(request(command, data));
        auto replies = session.takeReplies();
        // Anything but exactly one reply gives empty bytes, which fails any byte comparison in the
        // tests.
        if (replies.size() != 1) return Reply{command, {}, false, false};
        return replies.front();
    }
    Bytes ask(std::uint8_t command, const Bytes& data = {}) {
        return exchange(command, data).bytes;
    }
    Bytes writeBlock(std::uint32_t address, const Bytes& payload) {
        return ask(2, join({le32(address), payload}));
    }
    // The response frame after an acknowledgement; empty when the answer is not ack + frame.
    std::optional<Frame> askAcked(std::uint8_t command, const Bytes& data = {}) {
        const Bytes answer = ask(command, data);
        // Strips the leading 0x90 so the rest parses as one frame.
        if (answer.empty() || answer[0] != 0x90) return std::nullopt;
        return parseResponse(std::span(answer).subspan(1));
    }

    // flash is declared before session, so it is constructed first and already exists when the
    // session is built on it.
    FlashModel flash;
    RsSession session;
};

} // namespace fwup::sim::test
