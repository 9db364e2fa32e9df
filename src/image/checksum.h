#pragma once

#include <cstdint>
#include <span>

namespace fwup {

class FirmwareImage;

struct AddressRange {
    std::uint32_t start;
    std::uint32_t length;
};

// The RS and CDC bootloaders' CRC-16: polynomial 0x1021, initial 0xFFFF, no final inversion,
// the byte combined after the table step ("abc" gives 0xD278).
std::uint16_t crc16Update(std::uint16_t crc, std::span<const std::uint8_t> bytes);

// The HID bootloader's CRC-32: reflected polynomial 0xEDB88320, initial 0, no final inversion
// ("abc" gives 0xCA6598D0).
std::uint32_t crc32Update(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// CRC-16 of the image over the given ranges in order, one running value from 0xFFFF, 0xFF for
// addresses without data; ranges of length 0 are skipped. Reads under the image's lock.
std::uint16_t imageChecksum(FirmwareImage& image, std::span<const AddressRange> ranges);

// CRC-32 of the image over one range, from 0, 0xFF for addresses without data.
std::uint32_t imageCrc32(FirmwareImage& image, AddressRange range);

} // namespace fwup
