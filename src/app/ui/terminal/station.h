#pragma once

#include "app/ui/terminal/json_line.h"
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
    std::vector<DeviceSelector> devices; // --port, then --device: these only; none: all there
    std::vector<bool> ports;             // for each of `devices`: a port given by path (--port)
    bool waitNew = false;                // --wait-new: keep going, update each one plugged in
    std::optional<unsigned> count;       // --count: start at most so many
    std::optional<unsigned> waitSeconds; // --wait: how long a named instrument is waited for
    bool json = false;                   // --json: events with a device object each
    RecordFile* log = nullptr;           // --log: one record per instrument with a result
    std::string stationName;             // --station-name: said in every record
    EventClock clock = {};               // the run's: the events' times
};

// The station in the terminal: the engine's StationScheduler decides, this draws. A terminal
// shows a table that fits it (a heading with the counts, a row per instrument), drawn again in
// place and at a resize; elsewhere each change is a line with the time in UTC, the place and the
// serial number; --json writes events. Ctrl-C, termination requests and hang-ups go to the
// scheduler. Ends with a summary and returns the scheduler's exit code (2 when a port named
// cannot be used).
int runStation(const Resources& resources, const StationSettings& settings, TerminalIo& io);

} // namespace terminal
} // namespace fwup
