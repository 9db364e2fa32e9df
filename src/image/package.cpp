#include "image/package.h"

namespace fwup {
std::unique_ptr<FirmwareImage> loadFirmwarePackage(const Resources&, std::span<const std::string>,
                                                   const DescriptorCodec*, PackageState&) {
    return nullptr;
}
} // namespace fwup
