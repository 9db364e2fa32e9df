#pragma once

#include "link/device_identity.h"

#include <optional>
#include <string>
#include <vector>

namespace fwup {

class RecordFile;
class Resources;

namespace terminal {

class TerminalIo;

// What a station is told on the command line.
struct StationSettings {
    std::vector<std::string> words;      // the program's words, for every instrument
    std::vector<DeviceSelector> devices; // --device: these only; none: every instrument there
    std::optional<std::string> port;     // --port: a serial port to put into the table and use
    bool waitNew = false;                // --wait-new: keep going, update each one plugged in
    std::optional<unsigned> count;       // --count: end once so many have finished
    std::optional<unsigned> waitSeconds; // --wait: how long an instrument is waited for
    bool json = false;                   // --json: events with a device object each
    RecordFile* log = nullptr;           // --log: one record per instrument that finishes
};

// Updates several instruments at once, each on an engine of its own that presses every button
// as it shows (as --yes) and follows its instrument by its place on the bus to the start of its
// application: those named by --device (for RS232 the ports named, never others), or every one
// of the product that is there (USB), and with --wait-new each one plugged in later, until
// interrupted or --count have finished. A terminal shows one line per instrument, redrawn in
// place; elsewhere each change is a line; --json writes events. Ends with a summary. Returns the
// exit code: 0 when every instrument tried was updated, otherwise the first class present in
// the order 1 to 6; 6 when no instrument was found at all (without --wait-new).
int runStation(const Resources& resources, const StationSettings& settings, TerminalIo& io);

} // namespace terminal
} // namespace fwup
