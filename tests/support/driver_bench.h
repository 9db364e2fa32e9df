#pragma once

#include "driver/transport_driver.h"
#include "driver/update_job.h"
#include "image/package.h"
#include "link/device_directory.h"
#include "platform/resources.h"
#include "support/srecord_text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fwup::test {

// A firmware package small enough for any test: one 16-byte block.
inline std::string tinyPackage() {
    return sRecordText({{0x104000, std::vector<std::uint8_t>(16, 0x5A)}});
}

// The objects a driver works with, owned together for one test. The resources hold a package;
// a test of a missing one takes it out.
struct DriverBench {
    DriverBench() { resources.blobs[{"IMAGE", 402}] = resources.keep(tinyPackage()); }

    ResourceTable resources;
    UpdateJob job;
    PackageState package;
    Notices notices;
    DeviceDirectory devices;
    DriverContext context{resources, {}, job, package, notices, devices};
};

} // namespace fwup::test
