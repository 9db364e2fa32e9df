/*
 * Reads a target's flash with RS memory read requests and checks whether an address range lies
 * inside the flash regions the bootloader reported. readMemory sends one request and then takes
 * the answer frame whose first byte sendCommand has already consumed.
 */
#include "family/flash_access.h"

#include "platform/codes.h"
#include "platform/little_endian.h"

#include <array>
#include <cstring>

namespace fwup {

namespace {
constexpr std::uint8_t commandReadMemory = 8;
constexpr unsigned firstByteTimeoutMs = 100;
constexpr unsigned answerTimeoutMs = 1000;
constexpr std::size_t answerHeader = 6; // status, address echo, count echo
} // namespace

int readMemory(ProtocolOps& ops, std::uint32_t address, std::span<std::uint8_t> content) {
    if (content.size() > maxMemoryRead) return result::noAnswer;
    // The check above keeps the count within one byte: at most 249 data bytes, or 255 with the
    // 6-byte header.
    const auto count = static_cast<std::uint8_t>(content.size());
    std::uint8_t request[5];
    putLe32(request, address);
    request[4] = count;
    int r = ops.sendCommand(commandReadMemory, request, firstByteTimeoutMs);
    // Only a response frame beginning (unexpectedFrame) leads on; its leading byte is already
    // read, hence startConsumed 1 below.
    if (r != result::unexpectedFrame) return r == 0 ? result::noAnswer : r;

    std::array<std::uint8_t, answerHeader + maxMemoryRead> answer{};
    std::size_t length = 0;
    // Reading just header plus count bytes: a 16-byte request takes 22.
    r = ops.readResponseRest(commandReadMemory, std::span(answer).first(answerHeader + count),
                             &length, answerTimeoutMs, 1);
    if (r != 0) return r;
    // A short answer would leave content bytes unread; it is as bad as a wrong echo.
    if (length < answerHeader + count || answer[0] != 0 || le32(&answer[1]) != address ||
        answer[5] != count)
        return result::noAnswer;
    std::memcpy(content.data(), &answer[answerHeader], count);
    return 0;
}

bool liesInFlash(std::span<const std::uint32_t> starts, std::span<const std::uint32_t> lengths,
                 std::uint32_t address, std::uint32_t size) {
    // In 64 bits, 0xFFFFFFF0 + 0x20 gives 0x100000010 instead of wrapping to 0x10 and falsely
    // fitting a region.
    const std::uint64_t end = std::uint64_t{address} + size;
    for (std::size_t i = 0; i < starts.size() && i < lengths.size(); ++i)
        if (lengths[i] != 0 && address >= starts[i] && end <= std::uint64_t{starts[i]} + lengths[i])
            return true;
    return false;
}

} // namespace fwup
