#pragma once

#include "app/station_board.h"
#include "app/ui/terminal/terminal_io.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace fwup::terminal {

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
// size.rows - 1 of them. The instruments come in the order of their places while they all fit;
// otherwise the running ones first, then the newest results, and a last line counts the others. A
// narrow terminal loses the firmware columns, then the serial number's, before the state. Lines
// have no line end; colours where `colour`.
std::vector<std::string> stationTable(const StationHeading& heading,
                                      const std::vector<StationTile>& rows,
                                      const std::string& message, TerminalSize size, bool colour);

} // namespace fwup::terminal
