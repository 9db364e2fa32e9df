#include "app/ui/terminal/station.h"

#include "app/options.h"
#include "app/page_markup.h"
#include "app/station_board.h"
#include "app/ui/terminal/json_line.h"
#include "app/ui/terminal/station_table.h"
#include "app/ui/terminal/terminal_io.h"
#include "app/ui/terminal/terminal_render.h"
#include "engine/run_result.h"
#include "engine/station_run.h"
#include "engine/station_scheduler.h"
#include "engine/update_engine.h"
#include "platform/resources.h"
#include "platform/text.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <memory>

namespace fwup::terminal {

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using Status = StationInstrument::Status;

// How often the station looks at its instruments (and redraws).
constexpr std::chrono::milliseconds lookInterval{100};
// How long a notice or warning stays under the table: long enough to read, not so long that a
// warning outlives what it warned of (a second Ctrl-C counts for 5 s).
constexpr std::chrono::seconds messageShown{10};
// The size of a terminal that stops telling its size.
constexpr TerminalSize assumedSize{80, 24};

// The table is drawn on the terminal's alternate screen, without the cursor, each line at its
// place; at the end the screen is cleared (a terminal without an alternate screen loses the
// live table there) and left, and the table is written once more, in the ordinary way.
constexpr std::string_view enterScreen = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr std::string_view leaveScreen = "\x1b[H\x1b[2J\x1b[?1049l\x1b[?25h";
constexpr std::string_view clearScreen = "\x1b[2J";

// The cursor to the start of line `row` (from 0), which is cleared.
std::string lineAt(std::size_t row) {
    return "\x1b[" + std::to_string(row + 1) + ";1H\x1b[2K";
}

Json orNull(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(printable(text));
}

Json deviceJson(const StationInstrument& instrument) {
    return {{"location", orNull(instrument.device.location)},
            {"serial", orNull(instrument.device.serial)},
            {"path", orNull(instrument.device.path)}};
}

// The station's view: a table on a terminal, a line per change elsewhere, or JSON events.
class StationView final : public StationObserver {
public:
    enum class Form { table, lines, json };

    StationView(TerminalIo& io, Form form, const EventClock& clock, std::string product)
        : io_(io), form_(form), clock_(clock), product_(std::move(product)),
          started_(Clock::now()) {}
    ~StationView() override {
        if (onScreen_) io_.write(leaveScreen);
    }
    StationView(const StationView&) = delete;
    StationView& operator=(const StationView&) = delete;

    void met(const StationInstrument&) override {}
    void stage(const StationInstrument& i) override {
        if (i.stage) event({{"event", "stage"}, {"stage", stageName(*i.stage)}}, i);
    }
    void progress(const StationInstrument& i) override {
        if (i.phase)
            event({{"event", "progress"},
                   {"phase", writePhaseName(*i.phase)},
                   {"percent", i.percent}},
                  i);
    }
    void notice(const StationInstrument& i, const std::string& text) override {
        if (form_ == Form::json)
            event({{"event", "notice"}, {"text", text}}, i);
        else
            say(text, &i);
    }
    void ended(const StationInstrument& i) override {
        if (!i.result) return;
        const StationRun::Result& r = *i.result;
        event({{"event", "result"},
               {"exit_code", r.exitCode},
               {"class", resultClass(r.exitCode)},
               {"message", r.message},
               {"before", orNull(r.update.firmwareBefore)},
               {"after", orNull(r.update.firmwareAfter)},
               {"interrupted", r.update.interrupted}},
              i);
    }
    void said(const std::string& text) override { say(text, nullptr); }

    // Draws the station as it stands now.
    void show(const StationScheduler& scheduler) {
        if (form_ == Form::table) drawTable(scheduler);
        if (form_ == Form::lines) writeLines(scheduler);
    }

    // The last drawing, then the summary with the exit code.
    void finish(const StationScheduler& scheduler, int code) {
        const std::string text = scheduler.summary();
        if (form_ == Form::json) {
            io_.writeError(text + "\n");
            io_.write(clock_.line({{"event", "summary"}, {"exit_code", code}, {"text", text}}));
            return;
        }
        const std::string summary = text + " (exit code " + std::to_string(code) + ")";
        if (form_ == Form::lines) {
            writeLines(scheduler);
            io_.write(summary + "\n");
            return;
        }
        // Every instrument once more, on the ordinary screen, where it stays; the summary in
        // lines that fit as well.
        std::string out;
        if (onScreen_) out += leaveScreen;
        onScreen_ = false;
        const TerminalSize size = io_.size().value_or(drawnSize_);
        const StationBoard board = stationBoard(scheduler, product_);
        for (const std::string& line :
             stationTable(heading(board), board.tiles, "",
                          {size.columns, std::numeric_limits<int>::max()}, io_.colourWanted()))
            out += line + "\n";
        for (const std::string& line :
             wrapText(summary, static_cast<std::size_t>(std::max(size.columns - 1, 1))))
            out += line + "\n";
        io_.write(out);
    }

private:
    void event(Json e, const StationInstrument& i) {
        if (form_ != Form::json) return;
        e["device"] = deviceJson(i);
        io_.write(clock_.line(e));
    }

    // A notice or what the station says: under the table, or a line of its own on standard
    // error.
    void say(const std::string& text, const StationInstrument* about) {
        if (form_ == Form::table) {
            message_ = about ? about->place() + ": " + text : text;
            messageSince_ = Clock::now();
            return;
        }
        if (form_ == Form::lines && about) {
            io_.writeError(stamped(*about, text));
            return;
        }
        io_.writeError((form_ == Form::lines ? utcText(std::chrono::system_clock::now()) + " "
                                             : std::string()) +
                       text + "\n");
    }

    // A plain line: the time in UTC, the instrument's place and serial number, `text`.
    static std::string stamped(const StationInstrument& i, const std::string& text) {
        const std::string serial = printable(i.device.serial);
        return utcText(std::chrono::system_clock::now()) + " " + i.place() +
               " sn:" + (serial.empty() ? "-" : serial) + " " + text + "\n";
    }

    StationHeading heading(const StationBoard& board) const {
        return {board.product, board.package, board.counts,
                std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_)};
    }

    // Lines that changed are drawn again in their place; all of them after a resize.
    void drawTable(const StationScheduler& scheduler) {
        std::string out;
        if (!onScreen_) out += enterScreen;
        onScreen_ = true;
        const TerminalSize size = io_.size().value_or(drawnSize_);
        if (size != drawnSize_) {
            out += clearScreen;
            drawn_.clear();
            drawnSize_ = size;
        }
        if (!message_.empty() && Clock::now() - messageSince_ >= messageShown) message_.clear();
        const StationBoard board = stationBoard(scheduler, product_);
        const std::vector<std::string> lines =
            stationTable(heading(board), board.tiles, message_, size, io_.colourWanted());
        for (std::size_t k = 0; k < std::max(lines.size(), drawn_.size()); ++k) {
            if (k < lines.size() && k < drawn_.size() && lines[k] == drawn_[k]) continue;
            out += lineAt(k);
            if (k < lines.size()) out += lines[k];
        }
        drawn_ = lines;
        if (!out.empty()) io_.write(out);
    }

    // A line when an instrument's state changes, the progress at every tenth.
    void writeLines(const StationScheduler& scheduler) {
        for (const StationInstrument& i : scheduler.instruments()) {
            std::string state = stationStateText(i, scheduler, true);
            if (i.status == Status::running && i.updating && i.phase)
                state = std::string(writePhaseName(*i.phase)) + " " +
                        std::to_string(i.percent / 10 * 10) + "%";
            std::string& line = lines_[i.number];
            if (state == line) continue;
            line = state;
            io_.write(stamped(i, state));
        }
    }

    TerminalIo& io_;
    const Form form_;
    const EventClock& clock_;
    const std::string product_;
    const Clock::time_point started_;
    // Form::table
    bool onScreen_ = false;
    TerminalSize drawnSize_ = assumedSize;
    std::vector<std::string> drawn_;
    std::string message_;
    Clock::time_point messageSince_{};
    // Form::lines: each instrument's state as last written, by number
    std::map<std::size_t, std::string> lines_;
};

} // namespace

int runStation(const Resources& resources, const StationSettings& settings, bool json,
               const EventClock& clock, TerminalIo& io) {
    StationSession session(resources, settings);
    if (!session.hasTransport()) {
        io.writeError("This program has no transport for its product.\n");
        return exit_code::updateFailed;
    }
    const StationView::Form form = json                                 ? StationView::Form::json
                                   : io.outputIsTerminal() && io.size() ? StationView::Form::table
                                                                        : StationView::Form::lines;
    StationView view(io, form, clock, session.product());
    StationScheduler& scheduler = session.scheduler(view);

    if (const std::string problem = scheduler.start(Clock::now()); !problem.empty()) {
        io.writeError(problem + "\n");
        return usageExitCode;
    }
    if (scheduler.done() && scheduler.instruments().empty()) {
        io.writeError("No instruments found.\n");
        if (json)
            io.write(clock.line({{"event", "summary"},
                                 {"exit_code", exit_code::cancelled},
                                 {"text", "no instruments found"}}));
        return exit_code::cancelled;
    }
    while (!scheduler.done()) {
        // A resize ends the wait as well: the table is drawn again at once.
        for (const InputEvent& event : io.wait(static_cast<int>(lookInterval.count()), false)) {
            if (!isInterruption(event.kind)) continue;
            const CloseRequests::From from =
                event.kind == InputEvent::Kind::interrupt ? CloseRequests::From::typed
                : event.kind == InputEvent::Kind::hangUp  ? CloseRequests::From::hangUp
                                                          : CloseRequests::From::process;
            scheduler.interrupt(from, Clock::now());
        }
        scheduler.look(Clock::now());
        view.show(scheduler);
    }
    const int code = scheduler.exitCode();
    view.finish(scheduler, code);
    return code;
}

} // namespace fwup::terminal
