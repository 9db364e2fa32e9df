#include "driver/notices.h"

#include "link/link_io.h"

namespace fwup {

std::string accessRefusedText(const std::string& devicePath, UsbIds usb) {
    std::string advice = accessAdvice(devicePath);
    if (usb.vendorId == lmrVendorId)
        advice = "install the package " FWUP_PACKAGE_NAME ", whose udev rule " FWUP_UDEV_RULE
                 " gives the user at the computer access to LMR instruments, and plug the "
                 "instrument in again; or " +
                 advice;
    return "Access to " + devicePath + " was refused: this user may not open it. To get access, " +
           advice + ". Still waiting for the instrument.";
}

} // namespace fwup
