/*
 * Builds the texts for devices that cannot be opened and passes them to Notices, which tells each
 * device once.
 */
#include "driver/notices.h"

#include "link/link_io.h"

namespace fwup {

std::string accessRefusedText(const std::string& devicePath, UsbIds usb) {
    return "Access to " + devicePath + " was refused: this user may not open it. To get access, " +
           accessAdvice(devicePath, usb) + ". Still waiting for the instrument.";
}

void Notices::opened(const std::string& device, UsbIds usb, OpenResult result) {
    // Any result other than a refused access or another program's claim says nothing.
    if (result == OpenResult::accessDenied) accessRefused(device, accessRefusedText(device, usb));
    if (result == OpenResult::inUse)
        inUse(device, device + " is in use by another program. Still waiting for the instrument.");
}

} // namespace fwup
