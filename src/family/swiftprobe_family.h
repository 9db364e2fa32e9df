#pragma once

#include "family/rs_family.h"

#include <cstdint>
#include <string_view>

namespace fwup {

// The SWIFTPROBE instruments on the RS bootloader. Their identity block is 448 bytes at
// 0x104040, in the package image and in the target's flash alike; a target proves that it holds
// a complete application by a programmed last word of flash region 0 followed by a marker.
class SwiftprobeFamily final : public RsFamily {
public:
    static constexpr std::uint32_t blockAddress = 0x104040;
    static constexpr std::uint32_t blockSize = 448;

    int readImageDescriptor(FirmwareImage& image, ImageDescriptor& descriptor,
                            int withMinimum) const override;
    int writeImageDescriptor(FirmwareImage& image,
                             const ImageDescriptor& descriptor) const override;
    std::string_view name() const override { return "SWIFTPROBE"; }

    int identifyTarget(ProtocolOps& ops, ImageDescriptor& descriptor,
                       const TargetInfo& target) const override;
    int finishHook(ProtocolOps& ops, FirmwareImage* image, ImageDescriptor& descriptor,
                   const TargetInfo& target) const override;
};

} // namespace fwup
