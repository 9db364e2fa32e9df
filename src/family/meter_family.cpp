#include "family/meter_family.h"

#include "image/firmware_image.h"
#include "platform/little_endian.h"

#include <array>

namespace fwup {

namespace {

using Block = std::array<std::uint8_t, MeterFamily::blockSize>;

// Offsets of the identity block's numbers; the family query's answer puts the target's version
// numbers and minimum at the same offsets.
namespace at {
constexpr std::size_t version = 0;
constexpr std::size_t subversion = 2;
constexpr std::size_t revision = 4;
constexpr std::size_t build = 6;
constexpr std::size_t btlMin = 8;
constexpr std::size_t btlMax = 10;
constexpr std::size_t versionMin = 12;
constexpr std::size_t subversionMin = 14;
} // namespace at

} // namespace

const MeterFamily& multimeterFamily() {
    static const MeterFamily family("TARVO Multimeter", 0x104040, 100);
    return family;
}

const MeterFamily& masFamily() {
    static const MeterFamily family("TARVO mAs", 0x104100, 0);
    return family;
}

int MeterFamily::identifyTarget(HidProtocolOps& ops, ImageDescriptor& descriptor) const {
    // The offset belongs to the bootloader version whatever the query brings.
    descriptor.bootloaderVersion =
        static_cast<std::uint16_t>(descriptor.bootloaderVersion + bootloaderOffset_);
    if (const int r = ops.hidSendCommand(familyQuery, {}); r != 0) return r;
    std::array<std::uint8_t, HidProtocolOps::blockLength> answer{};
    if (const int r = ops.hidReadAnswer(answer, 1); r != 0) return r;
    descriptor.targetVersion = static_cast<std::int16_t>(le16(&answer[at::version]));
    descriptor.targetSubversion = static_cast<std::int16_t>(le16(&answer[at::subversion]));
    descriptor.targetRevision = static_cast<std::int16_t>(le16(&answer[at::revision]));
    descriptor.targetBuild = static_cast<std::int16_t>(le16(&answer[at::build]));
    descriptor.versionMin = le16(&answer[at::versionMin]);
    descriptor.subversionMin = le16(&answer[at::subversionMin]);
    return 0;
}

// A package image without any byte of the identity block states nothing: its package fields
// read as 0 (no bootloader bounds, version 0.0.0-0). Where only part of the block is there, the
// missing bytes read 0xFF like erased flash.
int MeterFamily::readImageDescriptor(FirmwareImage& image, ImageDescriptor& descriptor,
                                     int withMinimum) const {
    Block block;
    if (!readIdentityBlock(image, blockAddress_, block)) {
        clearPackageVersions(descriptor, withMinimum);
        return 0;
    }
    descriptor.version = static_cast<std::int16_t>(le16(&block[at::version]));
    descriptor.subversion = static_cast<std::int16_t>(le16(&block[at::subversion]));
    descriptor.revision = static_cast<std::int16_t>(le16(&block[at::revision]));
    descriptor.build = static_cast<std::int16_t>(le16(&block[at::build]));
    descriptor.btlMin = static_cast<std::uint16_t>(le16(&block[at::btlMin]) + bootloaderOffset_);
    descriptor.btlMax = static_cast<std::uint16_t>(le16(&block[at::btlMax]) + bootloaderOffset_);
    if (withMinimum) {
        descriptor.versionMin = le16(&block[at::versionMin]);
        descriptor.subversionMin = le16(&block[at::subversionMin]);
    }
    return 0;
}

// Every field of the block is written.
int MeterFamily::writeImageDescriptor(FirmwareImage& image,
                                      const ImageDescriptor& descriptor) const {
    Block block;
    rewriteIdentityBlock(image, blockAddress_, block, [&] {
        putLe16(&block[at::version], static_cast<std::uint16_t>(descriptor.version));
        putLe16(&block[at::subversion], static_cast<std::uint16_t>(descriptor.subversion));
        putLe16(&block[at::revision], static_cast<std::uint16_t>(descriptor.revision));
        putLe16(&block[at::build], static_cast<std::uint16_t>(descriptor.build));
        putLe16(&block[at::btlMin],
                static_cast<std::uint16_t>(descriptor.btlMin - bootloaderOffset_));
        putLe16(&block[at::btlMax],
                static_cast<std::uint16_t>(descriptor.btlMax - bootloaderOffset_));
        putLe16(&block[at::versionMin], descriptor.versionMin);
        putLe16(&block[at::subversionMin], descriptor.subversionMin);
    });
    return 0;
}

} // namespace fwup
