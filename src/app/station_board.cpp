/*
 * Turns the station scheduler's per-instrument reports into the board its views draw. stationBoard
 * builds one tile per instrument, deriving its phase word, percent, tone and a short and a full
 * state text, then sorts the tiles by place on the bus. Scheduler-wide flags and counts are copied
 * each time, while the summary and exit code are set only once the scheduler is done.
 * stationStateText is also exported so the same wording serves elsewhere.
 */
#include "app/station_board.h"

#include "engine/run_result.h"
#include "platform/text.h"

#include <algorithm>

namespace fwup {

namespace {

using Status = StationInstrument::Status;

// The phase of its write, as a person says it.
std::string_view phaseWord(WritePhase phase) {
    switch (phase) {
    case WritePhase::erase:
        return "erasing";
    case WritePhase::program:
        return "programming";
    case WritePhase::verify:
        return "verifying";
    case WritePhase::finish:
        return "finishing";
    }
    // Reached only for a value outside the four phases: an empty word.
    return {};
}

std::string phaseOf(const StationInstrument& i) {
    // Only a running instrument has a phase; its write phase wins over its stage, and both
    // "updated" and "starting" stages read "starting".
    if (i.status != Status::running) return {};
    if (i.updating && i.phase) return std::string(phaseWord(*i.phase));
    if (!i.stage) return {};
    switch (*i.stage) {
    case Stage::switching:
        return "switching";
    case Stage::updated:
    case Stage::starting:
        return "starting";
    default:
        return {};
    }
}

StationTile::Tone toneOf(const StationInstrument& i) {
    // Without a result the tile is plain; only exit_code::updated is good, so a cancel reads as
    // bad.
    if (!i.result) return StationTile::Tone::plain;
    return i.result->exitCode == exit_code::updated ? StationTile::Tone::good
                                                    : StationTile::Tone::bad;
}

} // namespace

std::string stationStateText(const StationInstrument& i, const StationScheduler& scheduler,
                             bool inFull) {
    switch (i.status) {
    case Status::looking:
        return "waiting for the instrument";
    case Status::sameAs:
        return "same instrument as " + i.sameAs;
    case Status::notTaken:
        return "not taken: count reached";
    case Status::inUse:
    case Status::finished: {
        // An ended or in-use instrument without a result gets the cancelled code's words.
        if (!i.result) return resultText(exit_code::cancelled);
        const int code = i.result->exitCode;
        if (code == exit_code::updated) return "updated";
        const std::string why = inFull ? scheduler.reasonInFull(i) : scheduler.reason(i);
        // An instrument in use gets the bare reason; after that refusals, cancels and other
        // failures are told apart by prefix ("refused: ", none, "failed: ").
        if (i.status == Status::inUse) return why;
        if (code == exit_code::notCompatible || code == exit_code::downgradeRefused)
            return "refused: " + why;
        if (code == exit_code::cancelled) return why;
        return "failed: " + why;
    }
    case Status::running:
        break;
    }
    // A running write shows its phase name and percent, as in "<name> 42%".
    if (i.updating && i.phase)
        return std::string(writePhaseName(*i.phase)) + " " + std::to_string(i.percent) + "%";
    // Running with no stage reported yet reads "starting".
    if (!i.stage) return "starting";
    switch (*i.stage) {
    case Stage::waiting:
    case Stage::waitingAgain:
        return "waiting for the instrument";
    case Stage::switching:
        return "switching to its bootloader";
    case Stage::identified:
    case Stage::confirming:
        return "found";
    case Stage::updating:
        return "updating";
    case Stage::updated:
    case Stage::starting:
        return "starting its application";
    default:
        // Every stage not listed above reads "ending".
        return "ending";
    }
}

std::vector<const StationTile*> StationBoard::results() const {
    std::vector<const StationTile*> out;
    for (const StationTile& tile : tiles)
        if (tile.endedOrder > 0) out.push_back(&tile);
    std::sort(out.begin(), out.end(), [](const StationTile* a, const StationTile* b) {
        return a->endedOrder > b->endedOrder;
    });
    return out;
}

StationBoard stationBoard(const StationScheduler& scheduler, const std::string& product) {
    StationBoard board;
    board.product = product;
    board.package = scheduler.packageFirmware();
    board.counts = scheduler.counts();
    for (const StationInstrument& i : scheduler.instruments()) {
        StationTile tile;
        tile.number = i.number;
        tile.place = i.place();
        tile.serial = printable(i.device.serial);
        tile.before = i.firmwareBefore;
        tile.after = i.firmwareAfter;
        tile.phase = phaseOf(i);
        // percent stays empty outside a running write, which is how tileLines knows to show the
        // state line.
        if (i.status == Status::running && i.updating && i.phase) tile.percent = i.percent;
        tile.state = stationStateText(i, scheduler, false);
        // Both texts are made for every tile: the short one with the scheduler's reason, the full
        // one with its whole message.
        tile.stateInFull = stationStateText(i, scheduler, true);
        tile.tone = toneOf(i);
        tile.endedOrder = i.endedOrder;
        tile.endedAt = i.endedAt;
        tile.left = i.left;
        board.tiles.push_back(std::move(tile));
    }
    // stable_sort keeps the scheduler's order among tiles whose places placeBefore leaves
    // unordered.
    std::stable_sort(
        board.tiles.begin(), board.tiles.end(),
        [](const StationTile& a, const StationTile& b) { return placeBefore(a.place, b.place); });
    board.writing = scheduler.writing();
    board.waitNew = scheduler.plan().waitNew;
    board.takesNew = scheduler.takesNew();
    board.done = scheduler.done();
    // Before done, summary and exitCode keep their defaults.
    if (board.done) {
        board.summary = scheduler.summary();
        board.exitCode = scheduler.exitCode();
    }
    return board;
}

} // namespace fwup
