// Placeholder so that the tree links while the checksums are being written.
#include "image/checksum.h"

namespace fwup {
std::uint16_t crc16Update(std::uint16_t crc, std::span<const std::uint8_t>) { return crc; }
std::uint32_t crc32Update(std::uint32_t crc, std::span<const std::uint8_t>) { return crc; }
std::uint16_t imageChecksum(FirmwareImage&, std::span<const AddressRange>) { return 0; }
std::uint32_t imageCrc32(FirmwareImage&, AddressRange) { return 0; }
} // namespace fwup
