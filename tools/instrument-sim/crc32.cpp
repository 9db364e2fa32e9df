#include "instrument-sim/crc32.h"

namespace fwup::sim {

// One bit at a time, as the bootloader's reference code does: slow, and plainly right.
void Crc32::feed(std::uint8_t byte) {
    value_ ^= byte;
    for (int bit = 0; bit < 8; ++bit)
        value_ = (value_ & 1) ? (value_ >> 1) ^ 0xEDB88320u : value_ >> 1;
}

void Crc32::feed(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes)
        feed(b);
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    Crc32 crc;
    crc.feed(bytes);
    return crc.value();
}

} // namespace fwup::sim
