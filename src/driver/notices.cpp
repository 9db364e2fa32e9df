#include "driver/notices.h"

#include "link/link_io.h"

namespace fwup {

std::string accessRefusedText(const std::string& devicePath, UsbIds usb) {
    return "Access to " + devicePath + " was refused: this user may not open it. To get access, " +
           accessAdvice(devicePath, usb) + ". Still waiting for the instrument.";
}

} // namespace fwup
