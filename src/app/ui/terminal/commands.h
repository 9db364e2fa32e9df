#pragma once

#include <string>
#include <string_view>

namespace fwup {

class Application;
class SerialPorts;

namespace terminal {

class TerminalIo;

// A JSON string literal for `text` (quotes, backslashes and control characters escaped).
std::string jsonString(std::string_view text);

// --list: enumerates the ports (ports added by path first) and writes one "name path" line per
// port, or a JSON array of {"name", "path"} objects. Returns 0.
int listPorts(SerialPorts& ports, bool json, TerminalIo& io);

// --info: starts the driver's job thread on port `index`, waits for the instrument to be
// identified (at most `waitSeconds`, 0: no limit; an interrupt ends the wait), then writes the
// bootloader, the instrument's and the package's versions and the compatibility verdict with its
// reason. Nothing is erased or written; as when the wizard closes, the instrument is sent back
// to its application when its bootloader was reached. Returns the exit code: 0 the package
// fits, 4 not compatible with the bootloader, 5 downgrade refused, 6 no instrument (or
// interrupted), 1 when the job thread could not start (no package), 2 or 3 for a communication
// fault or a locked instrument.
int showInfo(Application& app, int index, unsigned waitSeconds, bool json, TerminalIo& io);

} // namespace terminal
} // namespace fwup
