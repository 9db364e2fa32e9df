#pragma once

#include <cstdint>
#include <span>

namespace fwup::sim {

// The HID bootloader's CRC-32: the IEEE 802.3 polynomial bit-reflected (0xEDB88320), but started
// from 0 and not inverted at the end, so "abc" gives 0xCA6598D0 and not the common value. The
// updater compares against exactly this.
class Crc32 {
public:
    void feed(std::uint8_t byte);
    void feed(std::span<const std::uint8_t> bytes);
    std::uint32_t value() const { return value_; }

private:
    std::uint32_t value_ = 0;
};

std::uint32_t crc32(std::span<const std::uint8_t> bytes);

} // namespace fwup::sim
