#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fwup::sim {

// The bootloader's CRC-16: polynomial 0x1021, start 0xFFFF, no final inversion. The byte is
// combined after the table step, not before it, so "abc" gives 0xD278 and not the common CCITT
// value; the updater compares against exactly this.
class Crc16 {
public:
    void feed(std::uint8_t byte);
    void feed(std::span<const std::uint8_t> bytes);
    void feedRepeated(std::uint8_t byte, std::size_t count);
    void reset() { value_ = 0xFFFF; }
    std::uint16_t value() const { return value_; }

private:
    std::uint16_t value_ = 0xFFFF;
};

std::uint16_t crc16(std::span<const std::uint8_t> bytes);

} // namespace fwup::sim
