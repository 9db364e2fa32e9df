#pragma once

#include "family/cdc_family.h"

#include <cstdint>
#include <string_view>

namespace fwup {

// The TARVO Dosemeter on the CDC transport. Its identity block is fourteen little-endian 32-bit
// words at 0xE4201000, in the package image and in the target's flash alike; a target proves
// that it holds a complete application by a marker right after its flash region 1. A running
// instrument is switched into its bootloader with service text commands.
class DosemeterFamily final : public CdcFamily {
public:
    static constexpr std::uint32_t blockAddress = 0xE4201000;
    static constexpr std::uint32_t blockSize = 56;
    // Said with the service commands that switch the application to its bootloader.
    static constexpr std::string_view accessCode = "507318264";

    int readImageDescriptor(FirmwareImage& image, ImageDescriptor& descriptor,
                            int withMinimum) const override;
    int writeImageDescriptor(FirmwareImage& image,
                             const ImageDescriptor& descriptor) const override;
    std::string_view name() const override { return "TARVO Dosemeter"; }
    // Bootloader versions count major * 10000 + minor * 100 + patch: 21003 is "2.10.03".
    std::string bootloaderText(unsigned version) const override;

    int identifyTarget(CdcProtocolOps& ops, ImageDescriptor& descriptor,
                       const CdcTargetInfo& target) const override;
    int enterServiceMode(CdcProtocolOps& ops, const CdcTargetInfo& target) const override;
    int probeService(CdcProtocolOps& ops, const CdcTargetInfo& target,
                     std::string* answer) const override;
};

} // namespace fwup
