#include "driver/cdc_driver.h"
#include "driver/hid_driver.h"
#include "driver/rs_driver.h"
#include "driver/transport_driver.h"

#include <array>

namespace fwup {

// Drivers register here as they are built; an entry without a factory is known by name only.
std::span<const DriverEntry> driverList() {
    static constexpr std::array<DriverEntry, 3> list{{
        {"RS", makeRsDriver},
        {"HID", makeHidDriver},
        {"CDC", makeCdcDriver},
    }};
    return list;
}

} // namespace fwup
