#include "app/ui/terminal/station.h"

#include "app/options.h"
#include "app/ui/terminal/json_line.h"
#include "app/ui/terminal/terminal_io.h"
#include "engine/auto_presser.h"
#include "engine/close_requests.h"
#include "engine/inspection.h"
#include "engine/run_result.h"
#include "engine/update_engine.h"
#include "engine/update_sequence.h"
#include "engine/wait_limit.h"
#include "engine/wizard_input.h"
#include "platform/record_file.h"
#include "platform/resources.h"
#include "platform/text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace fwup::terminal {

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using std::chrono::milliseconds;

// How often the station looks at its instruments (and redraws) and, with --wait-new, at the
// directory for new ones (which lists the bus again only when it has changed).
constexpr milliseconds lookInterval{100};
// How long a finished instrument may be away from the bus and still be the one that was updated
// when it comes back (a restart into its application takes a few seconds at most).
constexpr std::chrono::seconds forgetAfter{10};

Json orNull(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(printable(text));
}

// What one engine reported, kept for the station's thread (which alone writes).
class InstrumentReports final : public EngineObserver {
public:
    struct Snapshot {
        std::optional<Stage> stage; // none before the first
        std::optional<WritePhase> phase;
        std::uint32_t percent = 0;
        bool updating = false; // the progress shows
        bool ended = false;
        std::uint64_t serial = 0; // counts the changes
    };

    void header(const std::string&, const std::string&) override {}
    void instrumentFirmware(const std::string&) override {}
    void stage(Stage stage) override {
        change([&](Snapshot& s) { s.stage = stage; });
        event({{"event", "stage"}, {"stage", stageName(stage)}});
    }
    void scene(Scene) override {}
    void notice(const std::string& text) override {
        if (text.empty()) return;
        {
            std::lock_guard lock(mutex_);
            notices_.push_back(text);
        }
        event({{"event", "notice"}, {"text", text}});
    }
    void uninterruptible() override {}
    void progressShown(bool) override {
        change([](Snapshot& s) {
            s.updating = true;
            s.phase.reset();
            s.percent = 0;
        });
    }
    void progress(WritePhase phase, std::uint32_t percent) override {
        bool moved = false;
        change([&](Snapshot& s) {
            moved = s.percent != percent || s.phase != phase;
            s.phase = phase;
            s.percent = percent;
        });
        if (moved)
            event({{"event", "progress"}, {"phase", writePhaseName(phase)}, {"percent", percent}});
    }
    void progressHidden() override {
        change([](Snapshot& s) { s.updating = false; });
    }
    void timer(unsigned) override {}
    void closeAsked() override {}
    void ended() override {
        change([](Snapshot& s) { s.ended = true; });
    }

    Snapshot snapshot() const {
        std::lock_guard lock(mutex_);
        return snapshot_;
    }
    std::vector<Json> takeEvents() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    std::vector<std::string> takeNotices() {
        std::lock_guard lock(mutex_);
        return std::exchange(notices_, {});
    }

private:
    template <class Apply> void change(Apply&& apply) {
        std::lock_guard lock(mutex_);
        apply(snapshot_);
        ++snapshot_.serial;
    }
    void event(Json e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
    }

    mutable std::mutex mutex_;
    Snapshot snapshot_;
    std::vector<Json> events_;
    std::vector<std::string> notices_;
};

// One instrument of the station: its engine, run on a thread of its own, pressed for by an
// AutoPresser, followed by its selector.
class Instrument {
public:
    Instrument(const Resources& resources, const StationSettings& settings,
               std::shared_ptr<DeviceDirectory> devices, LinkEntry link,
               const DeviceSelector& selector, bool usePortPath)
        : link(std::move(link)),
          engine(resources, EngineSetup{.words = settings.words, .devices = std::move(devices)}),
          input(engine),
          presser(
              resources, input, [this] { return pressLands(engine, sequence); }, reports),
          sequence(engine, presser, input, UpdateSequenceOptions{.stopAtFirstFailure = true}),
          waitLimit(engine, settings.waitSeconds.value_or(0)) {
        engine.notices().setSink([this](const std::string& text) { reports.notice(text); });
        if (usePortPath)
            engine.usePort(selector.value, problem);
        else
            engine.choose(selector);
    }
    ~Instrument() {
        if (thread.joinable()) thread.join();
    }

    void start() {
        started = Clock::now();
        thread = std::thread([this] { sequence.run(); });
    }
    // Ends its run, once: the close sticks.
    void close() {
        if (!closed) input.closeRequested();
        closed = true;
    }
    bool ended() const { return reports.snapshot().ended; }
    // The device object of its events and record: what the station knows of it, completed by
    // the driver once it has found it.
    Json device() const {
        DeviceIdentity known = link.device;
        if (const auto current = engine.currentLink()) {
            if (known.location.empty()) known.location = current->device.location;
            if (known.serial.empty()) known.serial = current->device.serial;
            known.path = current->device.path;
        }
        return {{"location", orNull(known.location)},
                {"serial", orNull(known.serial)},
                {"path", orNull(known.path)}};
    }
    std::string place() const {
        const Json d = device();
        if (d["location"].is_string()) return "usb:" + d["location"].get<std::string>();
        return d["path"].is_string() ? d["path"].get<std::string>() : link.name;
    }

    LinkEntry link;
    std::string problem; // why the port given could not be used
    UpdateEngine engine;
    WizardInput input;
    InstrumentReports reports;
    AutoPresser presser;
    UpdateSequence sequence;
    WaitLimit waitLimit; // --wait
    std::thread thread;
    Clock::time_point started{};
    bool closed = false;            // its run has been closed
    bool finished = false;          // its result has been reported
    unsigned bootloaderVersion = 0; // as its bootloader last said, for the record (0: never)
    std::string line;               // as last written
};

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

class Station {
public:
    Station(const Resources& resources, const StationSettings& settings, TerminalIo& io)
        : resources_(resources), settings_(settings), io_(io),
          inPlace_(io.outputIsTerminal() && !settings.json), devices_(makeDeviceDirectory()),
          scout_(resources, EngineSetup{.words = settings.words, .devices = devices_}) {}

    int run();

private:
    // Starts an engine for each instrument named; what is wrong with a port given, if anything.
    std::string startNamed();
    // Looks at the directory: starts an engine for each instrument of the product not yet met,
    // forgets finished ones that have been away for forgetAfter. Returns how many are there.
    std::size_t startNew();
    void look();
    // An interrupt, a termination request or a hang-up, for every engine at once: as the
    // terminal wizard takes them while the flash is written (CloseRequests).
    void interruption(InputEvent::Kind kind);
    bool anyWriting() const;
    void closeAll();
    void finish(Instrument& instrument);
    std::string stateText(const Instrument& instrument) const;
    void show();
    int exitCode() const;
    std::string summary() const;
    void writeEvent(Json event, const Instrument& instrument);

    const Resources& resources_;
    const StationSettings& settings_;
    TerminalIo& io_;
    const bool inPlace_;
    // One directory of the devices present for the scout and every engine: one listing serves
    // them all.
    const std::shared_ptr<DeviceDirectory> devices_;
    UpdateEngine scout_; // lists the bus; never started
    std::list<std::unique_ptr<Instrument>> instruments_;
    // The instruments met, by location and serial, and since when each has been away from the
    // bus (none while it is there or its engine runs).
    std::map<std::pair<std::string, std::string>, std::optional<Clock::time_point>> met_;
    std::size_t finishedCount_ = 0;
    std::size_t linesDrawn_ = 0;
    CloseRequests closing_;
    bool stopping_ = false; // interrupted: no new instrument is taken up
    bool closed_ = false;   // every instrument is to stop
};

bool Station::anyWriting() const {
    return std::any_of(instruments_.begin(), instruments_.end(),
                       [](const auto& i) { return !i->finished && i->input.writing(); });
}

void Station::closeAll() {
    stopping_ = true;
    closed_ = true;
    for (auto& instrument : instruments_)
        if (!instrument->finished) instrument->close();
}

void Station::interruption(InputEvent::Kind kind) {
    const CloseRequests::From from =
        kind == InputEvent::Kind::interrupt ? CloseRequests::From::typed
        : kind == InputEvent::Kind::hangUp  ? CloseRequests::From::hangUp
                                            : CloseRequests::From::process;
    switch (closing_.request(from, anyWriting(), Clock::now())) {
    case CloseRequests::Action::close:
        closeAll();
        break;
    case CloseRequests::Action::warn:
        io_.writeError(std::string(stopWarning) + " Press Ctrl-C again within " +
                       std::to_string(CloseRequests::confirmWithin.count()) + " s to stop.\n");
        break;
    case CloseRequests::Action::wait:
        // Nothing new is taken up; the instruments being written go on to their end.
        stopping_ = true;
        io_.writeError("The updates go on to their end; then the program ends.\n");
        break;
    case CloseRequests::Action::none:
        break;
    }
}

std::string Station::startNamed() {
    std::vector<std::pair<DeviceSelector, bool>> named;
    for (const DeviceSelector& selector : settings_.devices)
        named.emplace_back(selector, false);
    if (settings_.port)
        named.emplace_back(DeviceSelector{DeviceSelector::Kind::path, *settings_.port}, true);
    for (const auto& [selector, isPort] : named) {
        LinkEntry link;
        link.name = selectorText(selector);
        if (selector.kind == DeviceSelector::Kind::path) link.device.path = selector.value;
        if (selector.kind == DeviceSelector::Kind::location) link.device.location = selector.value;
        if (selector.kind == DeviceSelector::Kind::serial) link.device.serial = selector.value;
        auto instrument =
            std::make_unique<Instrument>(resources_, settings_, devices_, link, selector, isPort);
        if (!instrument->problem.empty()) return instrument->problem;
        instruments_.push_back(std::move(instrument));
    }
    for (auto& instrument : instruments_)
        instrument->start();
    return {};
}

std::size_t Station::startNew() {
    const std::vector<LinkEntry> there = scout_.listInstruments();
    // An instrument restarting shows up at its place with other ids, and its serial number where
    // it reports one: the same one.
    const auto same = [](const std::pair<std::string, std::string>& met, const DeviceIdentity& d) {
        return met.first == d.location &&
               (met.second == d.serial || met.second.empty() || d.serial.empty());
    };
    // A finished instrument is met again only after it has left the bus for longer than a
    // restart takes: one that comes back in its application after its update is not updated
    // twice, however soon the bus is looked at while it is away.
    const Clock::time_point now = Clock::now();
    for (auto met = met_.begin(); met != met_.end();) {
        auto& [key, awaySince] = *met;
        const bool busy = std::any_of(instruments_.begin(), instruments_.end(), [&](const auto& i) {
            return !i->finished && i->link.device.location == key.first;
        });
        const bool seen = std::any_of(there.begin(), there.end(),
                                      [&](const LinkEntry& e) { return same(key, e.device); });
        if (busy || seen)
            awaySince.reset();
        else if (!awaySince)
            awaySince = now;
        met = awaySince && now - *awaySince >= forgetAfter ? met_.erase(met) : std::next(met);
    }
    for (const LinkEntry& entry : there) {
        const bool known = std::any_of(met_.begin(), met_.end(), [&](const auto& met) {
            return same(met.first, entry.device);
        });
        if (known || entry.device.location.empty()) continue;
        met_.emplace(std::pair{entry.device.location, entry.device.serial}, std::nullopt);
        auto instrument = std::make_unique<Instrument>(resources_, settings_, devices_, entry,
                                                       selectorOf(entry.device), false);
        instrument->start();
        instruments_.push_back(std::move(instrument));
    }
    return there.size();
}

std::string Station::stateText(const Instrument& instrument) const {
    const InstrumentReports::Snapshot s = instrument.reports.snapshot();
    if (instrument.finished) {
        const int code = instrument.sequence.exitCode();
        return code == exit_code::updated
                   ? "updated"
                   : resultMessage(code, instrument.sequence.lastUpdate(), instrument.engine);
    }
    if (s.updating) {
        const std::string phase = s.phase ? std::string(writePhaseName(*s.phase)) : "updating";
        return phase + " " + std::to_string(s.percent) + "%";
    }
    if (!s.stage) return "starting";
    switch (*s.stage) {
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

void Station::writeEvent(Json event, const Instrument& instrument) {
    event["device"] = instrument.device();
    io_.write(jsonLine(event));
}

void Station::finish(Instrument& instrument) {
    instrument.finished = true;
    ++finishedCount_;
    const int code = instrument.sequence.exitCode();
    const UpdateReport& update = instrument.sequence.lastUpdate();
    const auto firmware = [](const std::string& text) {
        return text.empty() ? Json(nullptr) : Json(text);
    };
    if (settings_.json)
        writeEvent({{"event", "result"},
                    {"exit_code", code},
                    {"class", resultClass(code)},
                    {"message", resultMessage(code, update, instrument.engine)},
                    {"before", firmware(update.firmwareBefore)},
                    {"after", firmware(update.firmwareAfter)}},
                   instrument);
    if (!settings_.log) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - instrument.started).count();
    Json record = {
        {"time", utcNow()},
        {"product", resources_.versionValue("ProductName").value_or("")},
        {"device", instrument.device()},
        {"bootloader", instrument.bootloaderVersion != 0
                           ? Json(bootloaderText(instrument.engine, instrument.bootloaderVersion))
                           : Json(nullptr)},
        {"before", firmware(update.firmwareBefore)},
        {"after", firmware(update.firmwareAfter)},
        {"result", resultMessage(code, update, instrument.engine)},
        {"exit_code", code},
        {"class", resultClass(code)},
        {"duration_s", static_cast<double>(static_cast<long>(seconds * 10)) / 10}};
    if (!settings_.log->append(jsonLine(record)))
        io_.writeError("The record of " + instrument.place() + " could not be written.\n");
}

void Station::look() {
    for (auto& instrument : instruments_) {
        if (instrument->finished) continue;
        if (settings_.json)
            for (Json& event : instrument->reports.takeEvents())
                writeEvent(std::move(event), *instrument);
        for (const std::string& notice : instrument->reports.takeNotices())
            if (!settings_.json) io_.writeError(instrument->place() + ": " + notice + "\n");
        // --wait: an instrument not there within the time is given up, as --yes does.
        if (closed_ || instrument->waitLimit.runOut()) instrument->close();
        // The instrument's bootloader as identified; the descriptor forgets it once the
        // application runs again.
        if (const unsigned version =
                instrument->engine.package().currentDescriptor.get().bootloaderVersion;
            version != 0)
            instrument->bootloaderVersion = version;
        if (instrument->ended()) {
            instrument->thread.join();
            finish(*instrument);
        }
    }
}

void Station::show() {
    if (settings_.json) return;
    if (inPlace_) {
        std::string out;
        if (linesDrawn_ > 0) out += "\x1b[" + std::to_string(linesDrawn_) + "A";
        for (const auto& instrument : instruments_) {
            const Json serial = instrument->device()["serial"];
            out += "\r\x1b[2K" + instrument->place() +
                   "  sn:" + (serial.is_string() ? serial.get<std::string>() : "-") + "  " +
                   stateText(*instrument) + "\n";
        }
        linesDrawn_ = instruments_.size();
        io_.write(out);
        return;
    }
    // Plain lines: a line when an instrument's state changes, the progress at every tenth.
    for (auto& instrument : instruments_) {
        std::string state = stateText(*instrument);
        const std::size_t percent = state.rfind('%');
        if (percent != std::string::npos) {
            const std::size_t number = state.rfind(' ', percent) + 1;
            const int value = std::stoi(state.substr(number, percent - number));
            state = state.substr(0, number) + std::to_string(value / 10 * 10) + "%";
        }
        if (state == instrument->line) continue;
        instrument->line = state;
        io_.write(instrument->place() + ": " + state + "\n");
    }
}

int Station::exitCode() const {
    bool any = false;
    int first = exit_code::cancelled + 1;
    for (const auto& instrument : instruments_) {
        any = true;
        const int code = instrument->sequence.exitCode();
        if (code != exit_code::updated) first = std::min(first, code);
    }
    if (!any) return settings_.waitNew ? exit_code::updated : exit_code::cancelled;
    return first > exit_code::cancelled ? exit_code::updated : first;
}

std::string Station::summary() const {
    std::size_t updated = 0;
    std::vector<std::string> failed;
    for (const auto& instrument : instruments_) {
        const int code = instrument->sequence.exitCode();
        if (code == exit_code::updated)
            ++updated;
        else
            failed.push_back(instrument->place() + " " + resultText(code));
    }
    if (instruments_.empty()) return "no instruments found";
    std::string text = std::to_string(updated) + " updated";
    if (!failed.empty()) {
        text += ", " + std::to_string(failed.size()) + " failed: ";
        for (std::size_t i = 0; i < failed.size(); ++i)
            text += (i > 0 ? "; " : "") + failed[i];
    }
    return text;
}

int Station::run() {
    if (!scout_.hasTransport()) {
        io_.writeError("This program has no transport for its product.\n");
        return exit_code::updateFailed;
    }
    const bool listing = settings_.devices.empty() && !settings_.port;
    if (const std::string problem = startNamed(); !problem.empty()) {
        io_.writeError(problem + "\n");
        return usageExitCode;
    }
    if (listing) startNew();
    if (instruments_.empty() && !settings_.waitNew) {
        io_.writeError("No instruments found.\n");
        if (settings_.json)
            io_.write(jsonLine({{"event", "summary"},
                                {"exit_code", exit_code::cancelled},
                                {"text", "no instruments found"}}));
        return exit_code::cancelled;
    }
    for (;;) {
        for (const InputEvent& event : io_.wait(static_cast<int>(lookInterval.count()), false))
            if (isInterruption(event.kind)) interruption(event.kind);
        if (closing_.takeDue(anyWriting())) closeAll();
        look();
        const bool counted = settings_.count && finishedCount_ >= *settings_.count;
        const bool looking = settings_.waitNew && listing && !stopping_ && !counted;
        if (looking) startNew();
        show();
        const bool allEnded = std::all_of(instruments_.begin(), instruments_.end(),
                                          [](const auto& i) { return i->finished; });
        if (allEnded && (!settings_.waitNew || stopping_ || counted)) break;
    }
    const int code = exitCode();
    const std::string text = summary();
    if (settings_.json) {
        io_.writeError(text + "\n");
        io_.write(jsonLine({{"event", "summary"}, {"exit_code", code}, {"text", text}}));
    } else {
        io_.write(text + " (exit code " + std::to_string(code) + ")\n");
    }
    return code;
}

} // namespace

int runStation(const Resources& resources, const StationSettings& settings, TerminalIo& io) {
    Station station(resources, settings, io);
    return station.run();
}

} // namespace fwup::terminal
