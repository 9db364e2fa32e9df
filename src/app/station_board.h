#pragma once

#include "engine/station_scheduler.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fwup {

// One instrument as a station's views show it, from the scheduler's reports.
struct StationTile {
    enum class Tone { plain, good, bad }; // good: updated; bad: failed or refused
    std::size_t number = 0;               // the scheduler's
    std::string place;
    std::string serial; // "" none
    std::string before; // its firmware before the update and after it ("" not read)
    std::string after;
    // What it does now in a word or two ("switching", "erasing", "programming", "verifying",
    // "starting"); "" between them.
    std::string phase;
    std::optional<std::uint32_t> percent; // while its flash is written
    std::string state;                    // what it does now, or how it ended and why
    std::string stateInFull;              // the same with a result's whole message
    Tone tone = Tone::plain;
    // Once its status is final: the order it became final in (from 1; 0 before) and when.
    std::size_t endedOrder = 0;
    std::chrono::system_clock::time_point endedAt{};
    bool left = false; // finished, and since gone from the bus

    friend bool operator==(const StationTile&, const StationTile&) = default;
};

// The station as its views draw it.
struct StationBoard {
    std::string product;
    std::string package; // the package's firmware; "" not known yet
    StationScheduler::Counts counts;
    // Every instrument, in the order of their places on the bus.
    std::vector<StationTile> tiles;
    bool writing = false;  // an instrument's flash is written: stopping asks first
    bool waitNew = false;  // --wait-new: instruments are taken up as they come
    bool takesNew = false; // and still are (not stopped, --count not reached)
    bool done = false;     // nothing runs or is looked for any more
    std::string said;      // the last thing the station said to all, or a notice
    std::string summary;   // once done
    int exitCode = 0;      // once done

    // The tiles whose status is final, the newest first.
    std::vector<const StationTile*> results() const;

    friend bool operator==(const StationBoard&, const StationBoard&) = default;
};

// The board as the scheduler stands now (on the station's thread).
StationBoard stationBoard(const StationScheduler& scheduler, const std::string& product);

// What an instrument does now, or how it ended and why: in the words of the wizard's page for its
// result, with the result's whole message where `inFull`.
std::string stationStateText(const StationInstrument& instrument, const StationScheduler& scheduler,
                             bool inFull);

} // namespace fwup
