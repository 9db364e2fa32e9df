// The HID report descriptor parser fed with arbitrary descriptors, as a device could send them:
// nothing may read past the bytes given, and a descriptor that is taken gives lengths no larger
// than any device may declare.
#include "link/hid_descriptor.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto caps = fwup::parseReportDescriptor({data, size});
    if (!caps) return 0;
    if (size > fwup::maxHidDescriptorLength) std::abort();
    for (const std::uint32_t length :
         {caps->inputReportLength, caps->outputReportLength, caps->featureReportLength})
        if (length == 1 || length > fwup::maxHidReportLength) std::abort();
    return 0;
}
