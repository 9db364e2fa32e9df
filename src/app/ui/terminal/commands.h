#pragma once

#include <string>
#include <string_view>

namespace fwup {

class Application;
class TransportDriver;

namespace terminal {

class TerminalIo;

// --list: lists the devices the driver could talk through (ports added by path first) and writes
// one "name path [vendor:product] details" line per device, or a JSON array of objects with
// "name", "path", "vendorId" and "productId" (four hex digits, null where the device has none)
// and "details". Returns 0.
int listLinks(TransportDriver* driver, bool json, TerminalIo& io);

// --info: starts the driver's job thread on port `index`, waits for the instrument to be
// identified (at most `waitSeconds`, 0: no limit; an interrupt ends the wait), then writes the
// bootloader, the instrument's and the package's versions and the compatibility verdict with its
// reason. Nothing is erased or written; as when the wizard closes, the instrument is sent back
// to its application when its bootloader was reached. An instrument found running its
// application is not switched: what it answered and the package's versions are written, with no
// verdict (exit code 0). Returns the exit code: 0 the package fits (or no verdict was asked of
// a running application), 4 not compatible with the bootloader, 5 downgrade refused, 6 no
// instrument (or
// interrupted), 1 when the job thread could not start (no package), 2 or 3 for a communication
// fault or a locked instrument.
int showInfo(Application& app, int index, unsigned waitSeconds, bool json, TerminalIo& io);

} // namespace terminal
} // namespace fwup
