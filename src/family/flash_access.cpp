#include "family/flash_access.h"

#include "image/firmware_image.h"
#include "platform/byte_order.h"
#include "platform/codes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace fwup {

namespace {
constexpr std::uint8_t commandReadMemory = 8;
constexpr unsigned firstByteTimeoutMs = 100;
constexpr unsigned answerTimeoutMs = 1000;
constexpr std::size_t answerHeader = 6; // status, address echo, count echo
} // namespace

int readMemory(ProtocolOps& ops, std::uint32_t address, std::span<std::uint8_t> content) {
    if (content.size() > maxMemoryRead) return result::noAnswer;
    const auto count = static_cast<std::uint8_t>(content.size());
    std::uint8_t request[5];
    writeLe32(request, address);
    request[4] = count;
    int r = ops.sendCommand(commandReadMemory, request, firstByteTimeoutMs);
    if (r != result::unexpectedFrame) return r == 0 ? result::noAnswer : r;

    std::array<std::uint8_t, answerHeader + maxMemoryRead> answer{};
    std::size_t length = 0;
    r = ops.readResponseRest(commandReadMemory, std::span(answer).first(answerHeader + count),
                             &length, answerTimeoutMs, 1);
    if (r != 0) return r;
    // A short answer would leave content bytes unread; it is as bad as a wrong echo.
    if (length < answerHeader + count || answer[0] != 0 || readLe32(&answer[1]) != address ||
        answer[5] != count)
        return result::noAnswer;
    std::memcpy(content.data(), &answer[answerHeader], count);
    return 0;
}

bool loadIdentityBlock(FirmwareImage& image, std::uint32_t address, std::span<std::uint8_t> block) {
    const auto size = static_cast<std::uint32_t>(block.size());
    const std::uint32_t last = address + size - 1;
    std::vector<std::uint8_t> run(block.size());
    std::uint32_t runStart = address;
    std::fill(block.begin(), block.end(), std::uint8_t{0xFF});
    const std::uint32_t length = image.readBlock(address, last, size, run.data(), &runStart,
                                                 static_cast<std::int32_t>(size));
    if (length == 0 || runStart < address || runStart > last) return false;
    // The run begins at the first byte the image holds, which need not be the block's first:
    // place it where it belongs instead of at the block's start.
    const std::uint32_t offset = runStart - address;
    std::memcpy(block.data() + offset, run.data(), std::min(length, size - offset));
    return true;
}

bool readIdentityBlock(FirmwareImage& image, std::uint32_t address, std::span<std::uint8_t> block) {
    auto lock = image.lock();
    return lock.owns_lock() && loadIdentityBlock(image, address, block);
}

void storeIdentityBlock(FirmwareImage& image, std::uint32_t address,
                        std::span<const std::uint8_t> block) {
    image.noteChange();
    for (std::uint32_t i = 0; i < block.size(); ++i)
        image.storeByte(address + i, block[i]);
}

} // namespace fwup
