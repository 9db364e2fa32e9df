#include "family/dosemeter_family.h"

#include "family/flash_access.h"
#include "image/firmware_image.h"
#include "platform/codes.h"
#include "platform/little_endian.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace fwup {

namespace {

using Block = std::array<std::uint8_t, DosemeterFamily::blockSize>;

constexpr std::uint32_t sealMarker = 0x87654321;
// The seal is read in a window of 16 bytes that begins 8 bytes before the end of region 1; the
// marker is the window's bytes 8 to 11, the word right after the region.
constexpr std::uint32_t sealWindowBefore = 8;
constexpr std::size_t sealWindowSize = 16;
constexpr std::size_t sealOffset = 8;
constexpr int sealAttempts = 3;

// Where the fields lie in the identity block; versions use the low 16 bits of their word.
namespace at {
constexpr std::size_t version = 0x08;
constexpr std::size_t subversion = 0x0C;
constexpr std::size_t revision = 0x10; // negative: release candidate
constexpr std::size_t build = 0x14;
constexpr std::size_t config = 0x1C;
constexpr std::size_t btlMinMajor = 0x20;
constexpr std::size_t btlMinMinor = 0x24;
constexpr std::size_t btlMaxMajor = 0x28;
constexpr std::size_t btlMaxMinor = 0x2C;
constexpr std::size_t versionMin = 0x30;
constexpr std::size_t subversionMin = 0x34;
} // namespace at

std::uint32_t word(const Block& block, std::size_t offset) {
    return le32(&block[offset]);
}

std::int16_t low16(const Block& block, std::size_t offset) {
    return static_cast<std::int16_t>(word(block, offset) & 0xFFFF);
}

// A bootloader limit in the family's unit, major * 10000 + minor * 100 + patch. A limit beyond
// 16 bits stays at the highest value instead of wrapping around into a low one.
std::uint16_t bootloaderLimit(std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
    const std::uint64_t value = (std::uint64_t{major} * 100 + minor) * 100 + patch;
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(value, 0xFFFF));
}

// The service commands that switch a running instrument into its bootloader, in order: the text,
// its argument, the echo that acknowledges it, how long that may take, and the device error that
// means the instrument is locked (0: none).
struct ServiceStep {
    std::string_view command;
    std::string_view argument;
    std::string_view echo;
    unsigned timeoutMs;
    int lockedError;
};

constexpr std::array<ServiceStep, 3> serviceSteps{{
    {"*DMI*1000*SDM", {}, "SDM", 5000, 0},
    {"*DMI*1000*GFA", DosemeterFamily::accessCode, "GFA", 3000, 3}, // 3: access code refused
    {"*DMI*1000*UPD", {}, "UPD", 3000, 0},
}};
// What any other device error line in the service sequence gives.
constexpr int serviceRefused = -1;

} // namespace

std::string DosemeterFamily::bootloaderText(unsigned version) const {
    char text[24];
    std::snprintf(text, sizeof text, "%u.%02u.%02u", version / 10000, version / 100 % 100,
                  version % 100);
    return text;
}

int DosemeterFamily::identifyTarget(CdcProtocolOps& ops, ImageDescriptor& descriptor,
                                    const CdcTargetInfo& target) const {
    // Without a region 1 that holds the window there is no place to look for the seal.
    if (target.regionLength[1] < sealWindowBefore) return result::noAnswer;
    const std::uint32_t window = target.regionStart[1] + target.regionLength[1] - sealWindowBefore;
    std::array<std::uint8_t, sealWindowSize> seal{};
    int read = 0;
    for (int attempt = 0; attempt < sealAttempts; ++attempt)
        if ((read = readMemory(ops, window, seal)) == 0) break;
    // A seal that could not be read fails the identification; one that reads cleanly as missing
    // means there is no application, and so no versions.
    if (read != 0) return read;
    if (le32(&seal[sealOffset]) != sealMarker) return result::noVersionData;

    // A sealed application whose identity block the flash does not hold whole has a version
    // nobody can read.
    if (!liesInFlash(target.regionStart, target.regionLength, blockAddress, blockSize))
        return result::versionUnknown;
    Block block;
    if (readMemory(ops, blockAddress, block) != 0) return result::noAnswer;
    descriptor.targetVersion = low16(block, at::version);
    descriptor.targetSubversion = low16(block, at::subversion);
    descriptor.targetRevision = low16(block, at::revision);
    descriptor.targetBuild = low16(block, at::build);
    std::memcpy(descriptor.targetConfig, &block[at::config], sizeof descriptor.targetConfig);
    descriptor.versionMin = static_cast<std::uint16_t>(low16(block, at::versionMin));
    descriptor.subversionMin = static_cast<std::uint16_t>(low16(block, at::subversionMin));
    return 0;
}

// A package image without any byte of the identity block states nothing: its package fields
// read as 0. An image whose lock can't be had reads as one without data.
int DosemeterFamily::readImageDescriptor(FirmwareImage& image, ImageDescriptor& descriptor,
                                         int withMinimum) const {
    Block block;
    if (!readPackageIdentity(image, blockAddress, block, descriptor, withMinimum)) {
        std::memset(descriptor.config, 0, sizeof descriptor.config);
        return 0;
    }
    descriptor.version = low16(block, at::version);
    descriptor.subversion = low16(block, at::subversion);
    descriptor.revision = low16(block, at::revision);
    descriptor.build = low16(block, at::build);
    std::memcpy(descriptor.config, &block[at::config], sizeof descriptor.config);
    descriptor.btlMin =
        bootloaderLimit(word(block, at::btlMinMajor), word(block, at::btlMinMinor), 0);
    descriptor.btlMax =
        bootloaderLimit(word(block, at::btlMaxMajor), word(block, at::btlMaxMinor), 99);
    if (withMinimum) {
        descriptor.versionMin = static_cast<std::uint16_t>(low16(block, at::versionMin));
        descriptor.subversionMin = static_cast<std::uint16_t>(low16(block, at::subversionMin));
    }
    return 0;
}

// The three words that are not interpreted keep what they held (0xFF, erased, where the image had
// no block).
int DosemeterFamily::writeImageDescriptor(FirmwareImage& image,
                                          const ImageDescriptor& descriptor) const {
    Block block;
    rewriteIdentityBlock(image, blockAddress, block, [&] {
        const auto put = [&block](std::size_t offset, std::uint32_t value) {
            putLe32(&block[offset], value);
        };
        put(at::version, static_cast<std::uint16_t>(descriptor.version));
        put(at::subversion, static_cast<std::uint16_t>(descriptor.subversion));
        put(at::revision, static_cast<std::uint16_t>(descriptor.revision));
        put(at::build, static_cast<std::uint16_t>(descriptor.build));
        std::memcpy(&block[at::config], descriptor.config, sizeof descriptor.config);
        put(at::btlMinMajor, descriptor.btlMin / 10000u % 100u);
        put(at::btlMinMinor, descriptor.btlMin / 100u % 100u);
        put(at::btlMaxMajor, descriptor.btlMax / 10000u % 100u);
        put(at::btlMaxMinor, descriptor.btlMax / 100u % 100u);
        put(at::versionMin, descriptor.versionMin);
        put(at::subversionMin, descriptor.subversionMin);
    });
    return 0;
}

int DosemeterFamily::enterServiceMode(CdcProtocolOps& ops, const CdcTargetInfo&) const {
    for (const ServiceStep& step : serviceSteps) {
        int r = ops.sendText(step.command, step.argument);
        if (r == 0) r = ops.readText(step.echo, nullptr, step.timeoutMs);
        if (r == 0) continue;
        if (step.lockedError != 0 && r == step.lockedError) return result::locked;
        return r < 0 ? r : serviceRefused;
    }
    return 0;
}

int DosemeterFamily::probeService(CdcProtocolOps& ops, const CdcTargetInfo&,
                                  std::string* answer) const {
    if (const int r = ops.sendText("*DMI*1000*LMR"); r != 0) return r;
    std::string value;
    const int r = ops.readText("LMR", &value, 1000);
    if (r == 0 && answer) *answer = value;
    return r;
}

} // namespace fwup
