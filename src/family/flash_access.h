#pragma once

#include "family/rs_family.h"

#include <cstdint>
#include <span>

namespace fwup {

// What the families whose bootloaders take RS frames share about reading a target's flash.

// Memory read requests (command 8) carry at most this many flash bytes in their answer.
inline constexpr std::size_t maxMemoryRead = 249;

// One memory read request for `content.size()` (at most maxMemoryRead) bytes at `address`: data
// = address (u32) and count (u8); the answer frame holds status, the address and count echoed,
// then the bytes. 0 with the flash bytes in `content`; otherwise sendCommand's result when no
// answer frame began (an acknowledgement carries no memory, so it counts as no valid answer),
// the answer's failure, or -4 for an answer that does not fit the request (a short answer, a
// status that is not 0, a wrong echo).
int readMemory(ProtocolOps& ops, std::uint32_t address, std::span<std::uint8_t> content);

// True when the `size` bytes at `address` lie within one of the flash regions the bootloader
// reported (`starts` and `lengths` side by side; a region of length 0 is none).
bool liesInFlash(std::span<const std::uint32_t> starts, std::span<const std::uint32_t> lengths,
                 std::uint32_t address, std::uint32_t size);

} // namespace fwup
