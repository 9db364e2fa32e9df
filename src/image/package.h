#pragma once

#include "image/firmware_image.h"
#include "image/image_descriptor.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace fwup {

class Resources;

// Reads and rewrites the identity block of a package image; the selected transport driver
// provides it (forwarding to its device family).
class DescriptorCodec {
public:
    virtual ~DescriptorCodec() = default;
    // Fills the package fields of `descriptor` (with withMinimum also versionMin/subversionMin).
    virtual int readImageDescriptor(FirmwareImage& image, ImageDescriptor& descriptor,
                                    int withMinimum) const = 0;
    virtual int writeImageDescriptor(FirmwareImage& image,
                                     const ImageDescriptor& descriptor) const = 0;
};

// What the package loader publishes.
struct PackageState {
    SharedDescriptor currentDescriptor;
    std::atomic<int> downgradeAllowed{0};

    // Why the last load found no usable package (the reader's message); empty after one that
    // found one.
    std::string loadProblem() const {
        std::lock_guard lock(problemMutex_);
        return loadProblem_;
    }
    void setLoadProblem(std::string problem) {
        std::lock_guard lock(problemMutex_);
        loadProblem_ = std::move(problem);
    }

private:
    mutable std::mutex problemMutex_;
    std::string loadProblem_;
};

// What is wrong with the "-D KEY=VALUE" overrides among `words`: a word that is not KEY=VALUE,
// an unknown key, a value that is not a number or lies outside its field's range. Empty when
// every override is sound. The program refuses to start with a problem, so that nothing wrong
// is ever written into an identity block.
std::string overrideProblem(std::span<const std::string> words);

// Loads the embedded package (data "IMAGE" 402) into a new image, applies the "-D KEY=VALUE"
// overrides among `words` (the command line without the program path) to its identity block,
// sets downgradeAllowed from "-DOWNGRADE" and the package fields of currentDescriptor. Returns
// no image when there is no usable package. `codec` may be null (no driver selected).
std::unique_ptr<FirmwareImage> loadFirmwarePackage(const Resources& resources,
                                                   std::span<const std::string> words,
                                                   const DescriptorCodec* codec,
                                                   PackageState& state);

} // namespace fwup
