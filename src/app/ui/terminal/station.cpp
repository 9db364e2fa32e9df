#include "app/ui/terminal/station.h"

#include "app/options.h"
#include "app/ui/terminal/json_line.h"
#include "app/ui/terminal/terminal_io.h"
#include "engine/run_result.h"
#include "engine/station_run.h"
#include "engine/station_scheduler.h"
#include "engine/update_engine.h"
#include "platform/resources.h"
#include "platform/text.h"

#include <chrono>
#include <map>
#include <memory>

namespace fwup::terminal {

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using Status = StationInstrument::Status;

// How often the station looks at its instruments (and redraws).
constexpr std::chrono::milliseconds lookInterval{100};

Json orNull(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(printable(text));
}

Json deviceJson(const StationInstrument& instrument) {
    return {{"location", orNull(instrument.device.location)},
            {"serial", orNull(instrument.device.serial)},
            {"path", orNull(instrument.device.path)}};
}

// What an instrument does now, or how it ended, in words.
std::string stateText(const StationInstrument& i) {
    switch (i.status) {
    case Status::looking:
        return "waiting for the instrument";
    case Status::sameAs:
        return "same instrument as " + i.sameAs;
    case Status::notTaken:
        return "not taken: count reached";
    case Status::inUse:
    case Status::finished:
        return i.result && i.result->exitCode == exit_code::updated
                   ? "updated"
                   : (i.result ? i.result->message : resultText(exit_code::cancelled));
    case Status::running:
        break;
    }
    if (i.updating && i.phase)
        return std::string(writePhaseName(*i.phase)) + " " + std::to_string(i.percent) + "%";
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
        return "ending";
    }
}

// The station's view: lines in place on a terminal, a line per change elsewhere, or JSON events.
class StationView final : public StationObserver {
public:
    StationView(TerminalIo& io, bool json, const EventClock& clock)
        : io_(io), json_(json), inPlace_(io.outputIsTerminal() && !json), clock_(clock) {}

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
        if (json_)
            event({{"event", "notice"}, {"text", text}}, i);
        else
            io_.writeError(i.place() + ": " + text + "\n");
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
    void said(const std::string& text) override { io_.writeError(text + "\n"); }

    // Draws every instrument as it stands now.
    void show(const std::deque<StationInstrument>& instruments) {
        if (json_) return;
        if (inPlace_) {
            std::string out;
            if (linesDrawn_ > 0) out += "\x1b[" + std::to_string(linesDrawn_) + "A";
            for (const StationInstrument& i : instruments)
                out += "\r\x1b[2K" + i.place() +
                       "  sn:" + (i.device.serial.empty() ? "-" : printable(i.device.serial)) +
                       "  " + stateText(i) + "\n";
            linesDrawn_ = instruments.size();
            io_.write(out);
            return;
        }
        // Plain lines: a line when an instrument's state changes, the progress at every tenth.
        for (const StationInstrument& i : instruments) {
            std::string state = stateText(i);
            if (i.status == Status::running && i.updating && i.phase)
                state = std::string(writePhaseName(*i.phase)) + " " +
                        std::to_string(i.percent / 10 * 10) + "%";
            std::string& line = lines_[i.number];
            if (state == line) continue;
            line = state;
            io_.write(i.place() + ": " + state + "\n");
        }
    }

private:
    void event(Json e, const StationInstrument& i) {
        if (!json_) return;
        e["device"] = deviceJson(i);
        io_.write(clock_.line(e));
    }

    TerminalIo& io_;
    const bool json_;
    const bool inPlace_;
    const EventClock& clock_;
    std::size_t linesDrawn_ = 0;
    std::map<std::size_t, std::string> lines_; // plain: as last written, by number
};

} // namespace

int runStation(const Resources& resources, const StationSettings& settings, TerminalIo& io) {
    // One directory of the devices present for the scout and every instrument: one listing
    // serves them all.
    const std::shared_ptr<DeviceDirectory> devices = makeDeviceDirectory();
    UpdateEngine scout(resources, EngineSetup{.words = settings.words, .devices = devices});
    if (!scout.hasTransport()) {
        io.writeError("This program has no transport for its product.\n");
        return exit_code::updateFailed;
    }
    const bool listed = !scout.needsPort();
    const unsigned waitSeconds = settings.waitSeconds.value_or(0);
    StationPlan plan{.named = settings.devices,
                     .listed = listed,
                     .waitNew = settings.waitNew,
                     .count = settings.count,
                     .waitSeconds = waitSeconds,
                     .source = recordSource(resources, settings.stationName),
                     .log = settings.log};
    StationView view(io, settings.json, settings.clock);
    const auto makeRun = [&](const DeviceSelector& selector, std::string& problem) {
        bool asPort = false;
        for (std::size_t k = 0; k < settings.devices.size(); ++k)
            if (settings.devices[k] == selector && k < settings.ports.size() && settings.ports[k])
                asPort = true;
        return makeEngineRun(resources, EngineSetup{.words = settings.words, .devices = devices},
                             selector, asPort, waitSeconds, problem);
    };
    StationScheduler scheduler(
        std::move(plan), [&scout] { return scout.listInstruments(); }, makeRun, view);

    if (const std::string problem = scheduler.start(Clock::now()); !problem.empty()) {
        io.writeError(problem + "\n");
        return usageExitCode;
    }
    if (scheduler.done() && scheduler.instruments().empty()) {
        io.writeError("No instruments found.\n");
        if (settings.json)
            io.write(settings.clock.line({{"event", "summary"},
                                          {"exit_code", exit_code::cancelled},
                                          {"text", "no instruments found"}}));
        return exit_code::cancelled;
    }
    while (!scheduler.done()) {
        for (const InputEvent& event : io.wait(static_cast<int>(lookInterval.count()), false)) {
            if (!isInterruption(event.kind)) continue;
            const CloseRequests::From from =
                event.kind == InputEvent::Kind::interrupt ? CloseRequests::From::typed
                : event.kind == InputEvent::Kind::hangUp  ? CloseRequests::From::hangUp
                                                          : CloseRequests::From::process;
            scheduler.interrupt(from, Clock::now());
        }
        scheduler.look(Clock::now());
        view.show(scheduler.instruments());
    }
    view.show(scheduler.instruments());
    const int code = scheduler.exitCode();
    const std::string text = scheduler.summary();
    if (settings.json) {
        io.writeError(text + "\n");
        io.write(settings.clock.line({{"event", "summary"}, {"exit_code", code}, {"text", text}}));
    } else {
        io.write(text + " (exit code " + std::to_string(code) + ")\n");
    }
    return code;
}

} // namespace fwup::terminal
