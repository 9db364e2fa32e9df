// The program's run: the command line, the product's resources, the front end, the exit code.
// Each platform's entry (main_posix.cpp, ui/win32/win_main_win32.cpp) hands it the words.
#include "app/connection.h"
#include "app/front_end.h"
#include "app/options.h"
#include "app/program.h"
#include "app/startup.h"
#include "app/station_session.h"
#include "app/station_window.h"
#include "app/ui/terminal/commands.h"
#include "app/ui/terminal/json_line.h"
#include "app/ui/terminal/station.h"
#include "app/ui/terminal/terminal_front_end.h"
#include "app/wizard_presenter.h"
#include "engine/instrument_info.h"
#include "engine/run_result.h"
#include "engine/several_instruments.h"
#include "engine/update_record.h"
#include "engine/update_sequence.h"
#include "engine/wait_limit.h"
#include "engine/wizard_input.h"
#include "platform/process.h"
#include "platform/record_file.h"
#include "platform/resources.h"
#include "platform/text.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace fwup;
using Clock = std::chrono::steady_clock;

std::string programName(std::string_view path) {
    std::string name = !path.empty() ? std::string(path) : "updater";
    if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    return name;
}

// The last line of the event stream: how the run ended, why, and the instrument's firmware
// before and after the update (null where no update ran); whether the write was interrupted,
// which the message then says too.
nlohmann::json resultEvent(int code, const UpdateReport& update, const UpdateEngine& engine,
                           bool found) {
    const auto firmware = [](const std::string& text) {
        return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
    };
    return {{"event", "result"},
            {"exit_code", code},
            {"class", resultClass(code)},
            {"message", resultMessage(code, update, engine, found)},
            {"before", firmware(update.firmwareBefore)},
            {"after", firmware(update.firmwareAfter)},
            {"interrupted", update.interrupted},
            {"older", update.older},
            {"same", update.same}};
}

// An instrument as a person reads it on its label and its socket: "TARVO Multimeter sn:A100 at
// usb:1-5:1.0".
std::string instrumentLine(const Resources& resources, const DeviceIdentity& device) {
    std::string line = printable(resources.string(403).value_or("Instrument").substr(0, 63));
    if (!device.serial.empty()) line += " sn:" + printable(device.serial);
    line += " at " + (device.location.empty() ? device.path : "usb:" + device.location);
    return line;
}

// --station: several instruments at once, in a window where one can open, else in the terminal.
int runStation(const std::string& program, const Resources& resources, const Options& options,
               const terminal::EventClock& clock) {
    StationSettings settings{.words = options.words,
                             .devices = {},
                             .ports = {},
                             .waitNew = options.waitNew,
                             .count = options.count,
                             .waitSeconds = options.waitSeconds,
                             .log = nullptr,
                             .stationName = options.stationName.value_or("")};
    std::string problem = wordsProblem(options.words);
    // The first --port before the ports given again (with --device): in the order typed.
    if (options.port) {
        settings.devices.push_back({DeviceSelector::Kind::path, *options.port});
        settings.ports.push_back(true);
    }
    for (const std::string& word : options.devices)
        if (problem.empty())
            if (const auto selector = parseDeviceSelector(word, problem)) {
                settings.devices.push_back(*selector);
                settings.ports.push_back(false);
            }
    std::unique_ptr<RecordFile> log;
    if (problem.empty() && options.log) {
        log = openRecordFile(*options.log, problem);
        settings.log = log.get();
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), problem.c_str());
        return usageExitCode;
    }
    const std::string product = resources.versionValue("ProductName").value_or(program);
    std::unique_ptr<StationWindow> window;
    if (!options.headless && !options.json)
        window = makeStationWindow(resources, WindowNames{.program = program, .product = product});
    if (!window) {
        // Set up before any thread starts: it takes over Ctrl-C for all of them.
        const std::unique_ptr<terminal::TerminalIo> io = terminal::makeStdTerminalIo();
        return terminal::runStation(resources, settings, options.json, clock, *io);
    }
    StationSession session(resources, settings);
    if (!session.hasTransport()) {
        window->notify("This program has no transport for its product.");
        return exit_code::updateFailed;
    }
    StationFeed feed(session);
    if (const std::string problem = feed.start(); !problem.empty()) {
        window->notify(program + ": " + problem);
        return usageExitCode;
    }
    window->run(product + " - Station", feed);
    return feed.board().exitCode;
}

} // namespace

namespace fwup {

int runProgram(std::string_view programPath, const std::vector<std::string>& args) {
    const terminal::EventClock clock;
    reserveStandardStreams();
    const std::string program = programName(programPath);
    Options options;
    if (const std::string problem = parseOptions(args, options); !problem.empty()) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program.c_str(),
                     problem.c_str(), program.c_str());
        return usageExitCode;
    }
    if (options.help) {
        std::fputs(usageText(program).c_str(), stdout);
        return 0;
    }
    const Resources& resources = productResources();
    const std::string product = resources.versionValue("ProductName").value_or(program);
    if (options.version) {
        std::printf("%s %s\n", product.c_str(),
                    resources.versionValue("ProductVersion").value_or("").c_str());
        return 0;
    }

    if (options.station) return runStation(program, resources, options, clock);

    // The trace outlives the application: everything the job thread traced is in the file when
    // the program ends, however the run ended.
    std::unique_ptr<ProtocolTrace> trace;
    if (options.trace) {
        std::string problem;
        trace = openTrace(*options.trace, problem);
        if (!trace) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), problem.c_str());
            return usageExitCode;
        }
    }
    // --log: a record of every instrument this run identifies.
    std::unique_ptr<RecordFile> log;
    if (options.log) {
        std::string problem;
        log = openRecordFile(*options.log, problem);
        if (!log) {
            std::fprintf(stderr, "%s: %s\n", program.c_str(), problem.c_str());
            return usageExitCode;
        }
    }
    Application app(resources, EngineSetup{.words = options.words,
                                           .devices = makeDeviceDirectory(),
                                           .trace = trace.get()});
    UpdateEngine& engine = app.engine();

    // The window, unless the terminal was asked for or no window can open.
    std::unique_ptr<FrontEnd> window;
    if (!options.headless && !options.yes && !options.list && !options.info)
        window = makeWindowFrontEnd(resources, WindowNames{.program = program, .product = product});

    // The terminal is set up before any thread starts: it takes over Ctrl-C for all of them.
    std::unique_ptr<terminal::TerminalIo> io;
    std::unique_ptr<terminal::TerminalFrontEnd> terminalFrontEnd;
    if (!window) {
        io = terminal::makeStdTerminalIo();
        terminalFrontEnd = std::make_unique<terminal::TerminalFrontEnd>(
            *io, terminal::TerminalFrontEnd::Settings{
                     .autoPress = options.yes, .json = options.json, .clock = clock});
    }
    FrontEnd& frontEnd = window ? *window : *terminalFrontEnd;

    // A command line that would write something wrong into the package, or a port or device that
    // cannot be used, ends the run before anything is sent.
    std::string problem = wordsProblem(options.words);
    if (problem.empty() && (options.port || !options.devices.empty()) && !engine.hasTransport())
        problem = "this program has no transport for its product; it takes no port or device";
    if (problem.empty() && options.port) engine.usePort(*options.port, problem);
    if (problem.empty() && !options.devices.empty())
        if (const auto chosen = parseDeviceSelector(options.devices.front(), problem))
            engine.choose(*chosen);
    if (!problem.empty()) {
        frontEnd.notify(program + ": " + problem);
        return usageExitCode;
    }
    engine.notices().setSink(
        [&frontEnd](const std::string& text) { frontEnd.view().setNotice(text); });

    // Several instruments and nothing to choose by: the person picks one over the wizard; a run
    // that answers by itself refuses, with the list.
    SeveralInstruments several;
    WizardInput* wizardInput = nullptr;
    engine.notices().setChooser([&](const std::vector<LinkEntry>& found) {
        if (options.yes || options.info) {
            several.found(found);
            return;
        }
        // A window names each by what a person reads on it; the terminal as --list does.
        std::vector<std::string> entries;
        for (const LinkEntry& entry : found)
            entries.push_back(window ? instrumentLine(resources, entry.device)
                                     : terminal::linkLine(entry));
        frontEnd.askForInstrument(
            "Several instruments found; choose one:", entries, [&, found](int chosen) {
                if (chosen >= 0 && static_cast<std::size_t>(chosen) < found.size()) {
                    const DeviceIdentity& device = found[static_cast<std::size_t>(chosen)].device;
                    engine.choose(selectorOf(device));
                    frontEnd.view().setNotice("Updating " + instrumentLine(resources, device) +
                                              ".");
                } else if (wizardInput) {
                    wizardInput->closeRequested(); // nothing chosen: as the close box
                }
            });
    });

    const auto chooseConnection = [&] {
        return runConnectionDialog(frontEnd, app.ownTitle(), engine);
    };

    if (options.list) return terminal::listLinks(engine, options.json, *io);
    if (options.info) {
        if (!app.chooseDevice(chooseConnection)) return exit_code::cancelled;
        return terminal::showInfo(engine, options.waitSeconds.value_or(30), options.json, *io,
                                  several);
    }

    // --yes presses for the person, and never twice by mistake.
    WizardInput input(engine,
                      options.yes ? WizardInput::Presser::standIn : WizardInput::Presser::person);
    wizardInput = &input;
    WizardPresenter presenter(frontEnd.view(), resources);
    std::optional<RecordWriter> recorder;
    if (log)
        recorder.emplace(presenter, engine,
                         recordSource(resources, options.stationName.value_or("")), *log);
    UpdateSequence sequence(engine, recorder ? static_cast<EngineObserver&>(*recorder) : presenter,
                            input, UpdateSequenceOptions{.stopAtFirstFailure = options.yes});
    bool gaveUp = false;
    WaitLimit waitLimit(engine, options.waitSeconds.value_or(0));
    if (terminalFrontEnd) {
        terminalFrontEnd->setPressLands([&] { return pressLands(engine, sequence); });
        terminalFrontEnd->setPhaseName([&engine] { return phaseName(engine.pendingJob()); });
        terminalFrontEnd->setGiveUp([&] {
            if (several.seen()) return true;
            if (!waitLimit.runOut()) return false;
            io->write("Gave up after " + std::to_string(waitLimit.seconds()) +
                      " s: " + whyNoInstrument(engine).reason + ".\n");
            gaveUp = true;
            return true;
        });
    }

    ApplicationParts parts;
    parts.chooseConnection = chooseConnection;
    parts.updateSequence = [&] { sequence.run(); };
    parts.runWizard = [&] { frontEnd.runWizard(app.ownTitle(), input); };
    const int ran = app.runApplication(parts);

    const bool recordLost = recorder && recorder->lost() > 0;
    // A window ends with 0 whatever happened, but a record that was asked for and lost is said
    // in a box of its own; the terminal says how it went.
    if (window) {
        if (recordLost)
            window->notify("The record of this update could not be written to " + *options.log +
                           ".");
        return 0;
    }
    int code = ran < 0 ? exit_code::cancelled : sequence.exitCode();
    if (several.seen()) {
        io->writeError(terminal::severalRefusal(several.entries()));
        code = exit_code::communicationFault;
    }
    // Waiting for an instrument whose port this user may not open, or whose bootloader answered
    // while its firmware's data could not be read, is a communication fault, not an absent one.
    if (gaveUp && code == exit_code::cancelled) code = whyNoInstrument(engine).exitCode;
    if (recordLost && code == exit_code::updated) code = exit_code::recordLost;
    std::string result = "Result: " + resultText(code, sequence.instrumentFound()) +
                         " (exit code " + std::to_string(code) + ")\n";
    if (sequence.lastUpdate().interrupted) result += std::string(interruptedWriteNotice) + "\n";
    if (options.json) {
        io->writeError(result);
        io->write(clock.line(
            resultEvent(code, sequence.lastUpdate(), engine, sequence.instrumentFound())));
    } else {
        io->write(result);
    }
    return code;
}

} // namespace fwup
