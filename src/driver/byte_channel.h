#pragma once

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
    // Fills `bytes` completely within timeoutMs, or returns false (what did arrive is lost).
    virtual bool read(std::span<std::uint8_t> bytes, unsigned timeoutMs) = 0;
    // Drops whatever waits in the transmit and receive buffers.
    virtual void purge() = 0;
};

} // namespace fwup
