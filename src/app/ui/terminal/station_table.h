#pragma once

#include "app/ui/terminal/terminal_io.h"
#include "engine/station_scheduler.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace fwup::terminal {

// One instrument as the station's table shows it.
struct StationRow {
    enum class Tone { plain, good, bad }; // good: updated; bad: failed or refused
    std::string place;
    std::string serial; // "" none
    std::string before; // its firmware before the update and after it ("" not read)
    std::string after;
    std::string state; // what it does now, or how it ended and why
    Tone tone = Tone::plain;
    // The order in which its status became final, from 1; 0 while it runs or is looked for.
    std::size_t endedAt = 0;
};

// What the table says above the instruments.
struct StationHeading {
    std::string product;
    std::string package; // the package's firmware; "" not known yet
    StationScheduler::Counts counts;
    std::chrono::seconds elapsed{0}; // since the station started
};

// The station as a table for a terminal of `size`: a line with the product, the package and the
// time since the start, a line of counts, the column heads, a line per instrument, and
// `message` (wrapped, three lines at most) under them. Every line fits in size.columns - 1
// columns (a console that wraps on its last column would scroll) and there are at most
// size.rows - 1 of them. The instruments come in their order while they all fit; otherwise the
// running ones first, then the newest results, and a last line counts the others. A narrow
// terminal loses the firmware columns, then the serial number's, before the state. Lines have
// no line end; colours where `colour`.
std::vector<std::string> stationTable(const StationHeading& heading,
                                      const std::vector<StationRow>& rows,
                                      const std::string& message, TerminalSize size, bool colour);

} // namespace fwup::terminal
