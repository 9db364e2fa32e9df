#pragma once

#include "demo_package.h"

#include <optional>
#include <string>
#include <string_view>

namespace demo {

// The versions a meter package states; those not given are the shipped package's (2.1.0-7,
// minimum 1.0, bootloaders 2.00 to 2.99).
struct MeterVersions {
    std::optional<Version> version;
    std::optional<MajorMinor> minimum;
    std::optional<MajorMinor> btlMin;
    std::optional<MajorMinor> btlMax;
};

// True for the products meterPackageText makes: "multimeter" and "mas".
bool isMeterProduct(std::string_view product);

// The demo package of a TARVO meter in the shape of the shipped one: S3 data records of 32 bytes
// over the product's data ranges (the Multimeter's with a gap), the 16-byte identity block in
// them, an S7 end record. None for a bootloader limit below the product's offset, which its
// identity block cannot hold.
std::optional<std::string> meterPackageText(std::string_view product,
                                            const MeterVersions& versions);

} // namespace demo
