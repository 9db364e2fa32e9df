#pragma once

#include "family/rs_family.h"

#include <cstdint>
#include <span>

namespace fwup {

class FirmwareImage;

// What the families share about reading a target's flash and a package's identity block.

// Memory read requests (command 8) carry at most this many flash bytes in their answer.
inline constexpr std::size_t maxMemoryRead = 249;

// One memory read request for `content.size()` (at most maxMemoryRead) bytes at `address`: data
// = address (u32) and count (u8); the answer frame holds status, the address and count echoed,
// then the bytes. 0 with the flash bytes in `content`; otherwise sendCommand's result when no
// answer frame began (an acknowledgement carries no memory, so it counts as no valid answer),
// the answer's failure, or -4 for an answer that does not fit the request (a short answer, a
// status that is not 0, a wrong echo).
int readMemory(ProtocolOps& ops, std::uint32_t address, std::span<std::uint8_t> content);

// The identity block at `address` as the image holds it, the image's lock held by the caller.
// Addresses without data read 0xFF, as they would from erased flash. False when the image holds
// no byte of the block.
bool loadIdentityBlock(FirmwareImage& image, std::uint32_t address, std::span<std::uint8_t> block);

// The same under the image's lock, waited for as the image's own operations do: an image whose
// lock can't be had reads as one without data (false).
bool readIdentityBlock(FirmwareImage& image, std::uint32_t address, std::span<std::uint8_t> block);

// Writes the block back to the image, the lock held by the caller: in place where a region holds
// the address, otherwise as one-byte blocks; the image counts the change.
void storeIdentityBlock(FirmwareImage& image, std::uint32_t address,
                        std::span<const std::uint8_t> block);

} // namespace fwup
