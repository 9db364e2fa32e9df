#pragma once

#include "link/serial_port.h"

struct termios;

namespace fwup::detail {

// Turns `tio` into a raw line with the given settings: binary bytes both ways, no flow control,
// the receiver on, modem status lines ignored. False for settings a POSIX line cannot take.
bool makeLineSettings(const PortSettings& settings, ::termios& tio);

} // namespace fwup::detail
