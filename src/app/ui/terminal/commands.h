#pragma once

#include "link/link_entry.h"

#include <functional>
#include <string>
#include <vector>

namespace fwup {

class SeveralInstruments;
class UpdateEngine;

namespace terminal {

class TerminalIo;

// One device as --list writes it: "name path [vendor:product] [usb:LOCATION] [sn:SERIAL]
// [details]", without its line end; what the device itself reports is shown printable only.
std::string linkLine(const LinkEntry& link);

// --list: lists the devices the engine's transport could talk through (ports added by path
// first) and writes one linkLine per device ("no instruments found" on standard error when there
// is none), or a JSON array of objects with "name", "path", "vendorId" and "productId" (four hex
// digits, null where the device has none), "location" and "serial" (null where there is none)
// and "details". Returns 0.
int listLinks(UpdateEngine& engine, bool json, TerminalIo& io);

// The refusal of a run that answers by itself when several instruments were found and nothing
// said which one to take: the rule and the instruments, one linkLine each, each line ended.
std::string severalRefusal(const std::vector<LinkEntry>& found);

// --info: what the engine learns of the instrument (engine/instrument_info.h), written out: the
// bootloader, the instrument's and the package's versions and the compatibility verdict with
// its reason (or why nothing was found); JSON with `json`. Waits at most `waitSeconds` (0: no
// limit); an interrupt at the terminal, or several instruments found, ends the wait. Returns
// its exit code.
int showInfo(UpdateEngine& engine, unsigned waitSeconds, bool json, TerminalIo& io,
             const SeveralInstruments& several);

} // namespace terminal
} // namespace fwup
