/*
 * Computes the bootloader's CRC-16 from a 256-entry table built at compile time. Each byte shifts
 * the running value up one byte and folds in the table entry for the old high byte. The span,
 * repeated-byte and whole-buffer helpers all go through that single-byte step.
 */
#include "instrument-sim/crc16.h"

#include <array>

namespace fwup::sim {
namespace {

// Remainder of (i << 8) divided by the polynomial, most significant bit first.
constexpr std::array<std::uint16_t, 256> makeTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        // For i = 1, r starts at 0x0100 and reaches 0x8000 after seven shifts. The eighth shift
        // gives 0x10000 ^ 0x1021, and the cast below keeps 0x1021. Bits above 16 are likewise
        // dropped.
        unsigned r = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x8000) ? ((r << 1) ^ 0x1021) : (r << 1);
        table[i] = static_cast<std::uint16_t>(r);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> table = makeTable();

} // namespace

void Crc16::feed(std::uint8_t byte) {
    value_ = static_cast<std::uint16_t>((value_ << 8) ^ table[value_ >> 8] ^ byte);
}

void Crc16::feed(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes)
        feed(b);
}

void Crc16::feedRepeated(std::uint8_t byte, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        feed(byte);
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    Crc16 crc;
    crc.feed(bytes);
    return crc.value();
}

} // namespace fwup::sim
