#pragma once

#include "instrument-sim/application.h"
#include "instrument-sim/flash_model.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fwup::sim {

// The USB vendor id of the TARVO meters.
inline constexpr std::uint16_t meterVendorId = 0x1F03;

// A TARVO meter as its HID bootloader presents itself.
struct MeterModel {
    std::string_view product; // the simulator's word for it
    std::string_view name;    // the device name in the identify answer
    std::uint16_t productId;
    FlashRange flash;
    std::uint32_t blockSize;
    std::uint32_t inputReportLength; // report id byte included
    std::uint32_t outputReportLength;
    std::uint16_t bootloaderVersion;
    std::uint32_t identityBlockAddress;
    std::uint16_t bootloaderOffset; // what the identity block's bootloader limits leave out
};

// "multimeter" or "mas"; null for any other word.
const MeterModel* findMeterModel(std::string_view product);

// The application already in a meter's flash when the simulator starts.
struct MeterApplication {
    AppVersion version{1, 9, 0, 3};
    std::int16_t minVersion = 1;
    std::int16_t minSubversion = 0;
    std::uint16_t btlMin = 200; // accepted bootloaders, as the updater counts them
    std::uint16_t btlMax = 299;
};

// The 16 bytes of a meter's identity block: version, subversion, revision, build, the bootloader
// limits less `bootloaderOffset`, minimum version and subversion, each 16-bit little-endian.
std::vector<std::uint8_t> meterIdentityBlock(const MeterApplication& app,
                                             std::uint16_t bootloaderOffset);

// Programs the application into erased flash: code from the flash's start, the identity block,
// and the mark of a complete application. Empty on success, else why it does not fit.
std::string installMeterApplication(FlashModel& flash, const MeterModel& model,
                                    const MeterApplication& app);

// Report descriptors for the testbed: a device of the vendor-defined page 0xFF00 with reports of
// the given lengths (report id byte included, no numbered reports), and a boot keyboard (page
// 0x0001: 8-byte input, 1-byte output report).
std::vector<std::uint8_t> vendorReportDescriptor(std::uint32_t inputReportLength,
                                                 std::uint32_t outputReportLength);
std::vector<std::uint8_t> keyboardReportDescriptor();

} // namespace fwup::sim
