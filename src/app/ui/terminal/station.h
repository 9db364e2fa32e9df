#pragma once

#include "app/station_session.h"
#include "app/ui/terminal/json_line.h"

namespace fwup {

class Resources;

namespace terminal {

class TerminalIo;

// The station in the terminal: the engine's StationScheduler decides, this draws. A terminal
// shows a table that fits it (a heading with the counts, a row per instrument), drawn again in
// place and at a resize; elsewhere each change is a line with the time in UTC, the place and the
// serial number; --json writes events. Ctrl-C, termination requests and hang-ups go to the
// scheduler. Ends with a summary and returns the scheduler's exit code (2 when a port named
// cannot be used).
// `json`: events with a device object each, with the times of `clock`.
int runStation(const Resources& resources, const StationSettings& settings, bool json,
               const EventClock& clock, TerminalIo& io);

} // namespace terminal
} // namespace fwup
