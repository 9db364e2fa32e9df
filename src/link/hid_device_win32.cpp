// HID devices on Windows: they are listed through "hid.dll" and SetupAPI's HID interface class,
// a backend still to come. Until then the table stays empty, as the USB virtual serial ports'
// does, and a HID product's updater waits for an instrument it cannot see.
#include "link/hid_device.h"

namespace fwup::detail {

bool listHidDevices(std::vector<HidDeviceEntry>&) {
    return true;
}

} // namespace fwup::detail
