#include "family/meter_family.h"

#include "image/firmware_image.h"
#include "platform/codes.h"
#include "platform/little_endian.h"

#include <algorithm>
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

// The target's version fields in the family answer: version, subversion, revision, build and the
// minimum (the bootloader limits between them are the package's business).
constexpr std::array<std::size_t, 6> identityFields{at::version, at::subversion, at::revision,
                                                    at::build,   at::versionMin, at::subversionMin};

} // namespace

const MeterFamily& multimeterFamily() {
    static const MeterFamily family("TARVO Multimeter", 0x104040, 100);
    return family;
}

const MeterFamily& masFamily() {
    static const MeterFamily family("TARVO mAs", 0x104100, 0);
    return family;
}

std::uint16_t MeterFamily::withOffset(std::uint16_t stored) const {
    return static_cast<std::uint16_t>(std::min<unsigned>(stored + bootloaderOffset_, 0xFFFF));
}

std::uint16_t MeterFamily::withoutOffset(std::uint16_t value, std::uint16_t stored) const {
    // A stored limit that saturated on reading stays as it was: it reads back the same.
    if (value == 0xFFFF && withOffset(stored) == 0xFFFF) return stored;
    // Below the offset the limit cannot be stored; the lowest that can is the same bound, as no
    // bootloader of the family reports less than the offset.
    return static_cast<std::uint16_t>(value < bootloaderOffset_ ? 0 : value - bootloaderOffset_);
}

int MeterFamily::identifyTarget(HidProtocolOps& ops, ImageDescriptor& descriptor) const {
    // The offset belongs to the bootloader version whatever the query brings.
    descriptor.bootloaderVersion = withOffset(descriptor.bootloaderVersion);
    if (const int r = ops.hidSendCommand(familyQuery, {}); r != 0) return r;
    std::array<std::uint8_t, HidProtocolOps::blockLength> answer{};
    if (const int r = ops.hidReadAnswer(answer, 1); r != 0) return r;
    // An erased identity block: the application was never written whole (an update cut short
    // before its block went in), so there is no version to protect.
    const bool erased = std::all_of(identityFields.begin(), identityFields.end(),
                                    [&](std::size_t at) { return le16(&answer[at]) == 0xFFFF; });
    if (erased) return result::noVersionData;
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
    if (!readPackageIdentity(image, blockAddress_, block, descriptor, withMinimum)) return 0;
    descriptor.version = static_cast<std::int16_t>(le16(&block[at::version]));
    descriptor.subversion = static_cast<std::int16_t>(le16(&block[at::subversion]));
    descriptor.revision = static_cast<std::int16_t>(le16(&block[at::revision]));
    descriptor.build = static_cast<std::int16_t>(le16(&block[at::build]));
    descriptor.btlMin = withOffset(le16(&block[at::btlMin]));
    descriptor.btlMax = withOffset(le16(&block[at::btlMax]));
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
        putLe16(&block[at::btlMin], withoutOffset(descriptor.btlMin, le16(&block[at::btlMin])));
        // 0, "no upper bound", is stored as the highest limit, which no bootloader exceeds;
        // stored as 0 it would read back as an upper bound of the offset.
        putLe16(&block[at::btlMax],
                descriptor.btlMax == 0 && bootloaderOffset_ != 0
                    ? std::uint16_t{0xFFFF}
                    : withoutOffset(descriptor.btlMax, le16(&block[at::btlMax])));
        putLe16(&block[at::versionMin], descriptor.versionMin);
        putLe16(&block[at::subversionMin], descriptor.subversionMin);
    });
    return 0;
}

} // namespace fwup
