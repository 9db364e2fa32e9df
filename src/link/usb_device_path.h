#pragma once

#include "link/serial_port.h"

#include <string_view>

namespace fwup {

// The USB vendor and product id that a Windows device interface path names, as in
// "\\?\usb#vid_1f03&pid_0a2b#5&1a2b3c4d&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}".
//
// Each id is the first "VID_" (or "PID_") part, letters in any case, whose four characters read
// as one hexadecimal number the way strtoul reads it (white space, a sign and a 0x prefix
// allowed); candidates are the path's start and every later "v" (or "p"). An id without such a
// part is 0, which matches no instrument.
UsbIds usbIdsFromDevicePath(std::string_view devicePath);

} // namespace fwup
