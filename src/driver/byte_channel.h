#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fwup {

// The byte pipe a frame protocol talks through: an open serial port in the program, a fake in
// tests.
class ByteChannel {
public:
    virtual ~ByteChannel() = default;
    // Writes all bytes; false when they did not all go out.
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;
    // Fills `bytes` within timeoutMs. Returns how many arrived: bytes.size() when all did, fewer
    // when the time ran out or the line failed (those are in `bytes`, and consumed).
    virtual std::size_t read(std::span<std::uint8_t> bytes, unsigned timeoutMs) = 0;
    // Drops what the protocol's purge drops: whatever waits in the transmit and receive buffers
    // (RS), or in the receive buffer only (CDC).
    virtual void purge() = 0;
};

} // namespace fwup
