#include "family/device_family.h"

#include "image/firmware_image.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace fwup {

namespace {

// The identity block as the image holds it, the image's lock held by the caller. False when the
// image holds no byte of it.
bool loadIdentityBlock(FirmwareImage& image, std::uint32_t address, std::span<std::uint8_t> block) {
    const auto size = static_cast<std::uint32_t>(block.size());
    const std::uint32_t last = address + size - 1;
    std::vector<std::uint8_t> run(size);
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

// Stores the block, the image's lock held by the caller.
void storeIdentityBlock(FirmwareImage& image, std::uint32_t address,
                        std::span<const std::uint8_t> block) {
    image.noteChange();
    for (std::size_t i = 0; i < block.size(); ++i)
        image.storeByte(address + static_cast<std::uint32_t>(i), block[i]);
}

} // namespace

bool DeviceFamily::namedBy(std::string_view text) const {
    return startsWithIgnoreCase(text, name());
}

std::string DeviceFamily::defaultBootloaderText(unsigned version) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", version / 100, version % 100);
    return text;
}

bool readPackageIdentity(FirmwareImage& image, std::uint32_t address, std::span<std::uint8_t> block,
                         ImageDescriptor& descriptor, int withMinimum) {
    if (auto lock = image.lock(); lock.owns_lock() && loadIdentityBlock(image, address, block))
        return true;
    descriptor.version = descriptor.subversion = descriptor.revision = descriptor.build = 0;
    descriptor.btlMin = descriptor.btlMax = 0;
    if (withMinimum) descriptor.versionMin = descriptor.subversionMin = 0;
    return false;
}

void rewriteIdentityBlock(FirmwareImage& image, std::uint32_t address,
                          std::span<std::uint8_t> block, const std::function<void()>& edit) {
    auto lock = image.lock();
    if (!lock.owns_lock()) return;
    loadIdentityBlock(image, address, block);
    edit();
    storeIdentityBlock(image, address, block);
}

} // namespace fwup
