#pragma once

#include "image/image_descriptor.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace fwup {

class FirmwareImage;

// What one kind of instrument keeps in its flash besides the bare firmware: its name, and where
// and how its identity block lies in a package image. Each transport adds the hooks its driver
// calls on the target (identification, finishing, service mode) in an interface of its own.
class DeviceFamily {
public:
    virtual ~DeviceFamily() = default;

    // Whether `text` begins with the family name, without regard to case.
    bool namedBy(std::string_view text) const;
    // Fills the package fields of `descriptor` from the image's identity block.
    virtual int readImageDescriptor(FirmwareImage& image, ImageDescriptor& descriptor,
                                    int withMinimum) const = 0;
    // Rewrites the image's identity block from the package fields of `descriptor`.
    virtual int writeImageDescriptor(FirmwareImage& image,
                                     const ImageDescriptor& descriptor) const = 0;
    virtual std::string_view name() const = 0;

    // A bootloader version as this family counts it, for people to read; by default major * 100
    // + minor, shown as "1.20".
    virtual std::string bootloaderText(unsigned version) const {
        return defaultBootloaderText(version);
    }
    static std::string defaultBootloaderText(unsigned version);
};

// The opening of every family's readImageDescriptor: the identity block at `address` as the image
// holds it, read into `block` under the image's lock (addresses without data read 0xFF, as erased
// flash would). Where the image holds no byte of the block, or its lock cannot be had (the image
// then reads as one without data, as its own operations do), the package states nothing: its
// version is 0.0.0-0, with no bootloader bounds and, with `withMinimum`, no minimum version; false
// then.
bool readPackageIdentity(FirmwareImage& image, std::uint32_t address, std::span<std::uint8_t> block,
                         ImageDescriptor& descriptor, int withMinimum);

// Rewrites the identity block at `address` under one hold of the image's lock: `block` is read as
// the image holds it (0xFF where it holds nothing), `edit` writes the fields into it, and it is
// stored back, in place where a region holds the address, as one-byte blocks elsewhere; one
// change of the image. Without the lock nothing is written, so a block that could not be read
// never overwrites one that exists.
void rewriteIdentityBlock(FirmwareImage& image, std::uint32_t address,
                          std::span<std::uint8_t> block, const std::function<void()>& edit);

} // namespace fwup
