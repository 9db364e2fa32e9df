#pragma once

#include "family/hid_family.h"

#include <cstdint>
#include <string_view>

namespace fwup {

// The TARVO meters on the HID bootloader, twins that differ only in where their identity block
// lies and in an offset the Multimeter's bootloader version carries. The identity block is eight
// 16-bit little-endian numbers: version, subversion, revision, build, the lowest and highest
// accepted bootloader (less the offset), the minimum version and subversion. The target reports
// its versions in the answer to the family query.
class MeterFamily final : public HidFamily {
public:
    static constexpr std::uint8_t familyQuery = 0x80;
    static constexpr std::uint32_t blockSize = 16;

    MeterFamily(std::string_view name, std::uint32_t blockAddress, std::uint16_t bootloaderOffset)
        : name_(name), blockAddress_(blockAddress), bootloaderOffset_(bootloaderOffset) {}

    int readImageDescriptor(FirmwareImage& image, ImageDescriptor& descriptor,
                            int withMinimum) const override;
    int writeImageDescriptor(FirmwareImage& image,
                             const ImageDescriptor& descriptor) const override;
    std::string_view name() const override { return name_; }
    int identifyTarget(HidProtocolOps& ops, ImageDescriptor& descriptor) const override;

    std::uint32_t blockAddress() const { return blockAddress_; }
    std::uint16_t bootloaderOffset() const { return bootloaderOffset_; }

private:
    // A bootloader version or limit as the block or the bootloader states it, plus the offset;
    // saturated at 0xFFFF, never wrapped into a low (or "no upper bound") value.
    std::uint16_t withOffset(std::uint16_t stored) const;
    // `value` less the offset, as stored in the block that held `stored`: what reads back as
    // `value` again.
    std::uint16_t withoutOffset(std::uint16_t value, std::uint16_t stored) const;

    std::string_view name_;
    std::uint32_t blockAddress_;
    std::uint16_t bootloaderOffset_;
};

// "TARVO Multimeter": identity block at 0x104040, bootloader versions offset by 100.
const MeterFamily& multimeterFamily();
// "TARVO mAs": identity block at 0x104100, no offset.
const MeterFamily& masFamily();

} // namespace fwup
