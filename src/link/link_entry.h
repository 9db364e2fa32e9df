#pragma once

#include "link/device_identity.h"

#include <string>

namespace fwup {

// A device in a driver's link table, as the connection dialog, --list and --info show it.
struct LinkEntry {
    std::string name;      // the name shown, e.g. "ttyUSB0"
    DeviceIdentity device; // its path (what is opened), USB location, serial number and ids
    std::string details;   // anything else worth showing (report lengths), may be empty
};

} // namespace fwup
