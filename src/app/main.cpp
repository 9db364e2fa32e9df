// The program entry: the command line, the product's resources, the front end, the exit code.
#include "app/connection.h"
#include "app/options.h"
#include "app/startup.h"
#include "app/ui/terminal/commands.h"
#include "app/ui/terminal/terminal_front_end.h"
#include "app/update_sequence.h"
#include "app/wizard_input.h"
#include "driver/update_job.h"
#include "link/serial_port.h"
#include "platform/resources.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#if FWUP_HAVE_FLTK
#include "app/ui/fltk/fltk_front_end.h"
#endif

namespace {

using namespace fwup;

// The window front end of this build, or none where no window can open (then the terminal
// serves). The one place that knows which window toolkit there is.
std::unique_ptr<FrontEnd> makeWindowFrontEnd(const Resources& resources) {
#if FWUP_HAVE_FLTK
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool hasDisplay = (display && *display) || (wayland && *wayland);
    if (hasDisplay) return makeFltkFrontEnd(resources);
#else
    (void)resources;
#endif
    return nullptr;
}

std::string programName(const char* argv0) {
    std::string name = argv0 && *argv0 ? argv0 : "updater";
    if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    return name;
}

// The name a port given by path is shown with: the path below /dev ("ttyUSB0", "pts/3"), or the
// whole path elsewhere; empty (the path's last part) when that would not fit a port record.
std::string portNameFor(const std::string& path) {
    std::string name = path.starts_with("/dev/") ? path.substr(5) : path;
    return name.size() <= maxPortNameLength ? name : std::string();
}

std::string resultText(int code) {
    switch (code) {
    case exit_code::updated:
        return "updated";
    case exit_code::updateFailed:
        return "update failed";
    case exit_code::communicationFault:
        return "communication fault";
    case exit_code::targetLocked:
        return "instrument locked";
    case exit_code::notCompatible:
        return "not compatible with the bootloader";
    case exit_code::downgradeRefused:
        return "downgrade refused";
    default:
        return "cancelled, or no instrument";
    }
}

// A press lands while the sequence waits for the button, or while it waits in a job the button
// is there to end (target found, start update: job 12; waiting for the target: job 11). Never
// during the update itself, where the button is "Cancel".
bool pressLands(Application& app, const UpdateSequence& sequence) {
    const int code = app.job().jobCode.load(std::memory_order_acquire);
    return sequence.waitingForButton() || code == job::waitConnected ||
           code == job::waitDisconnected;
}

int run(int argc, char** argv) {
    const std::string program = programName(argc > 0 ? argv[0] : nullptr);
    Options options;
    if (const std::string problem = parseOptions(argumentWords(argc, argv), options);
        !problem.empty()) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program.c_str(),
                     problem.c_str(), program.c_str());
        return usageExitCode;
    }
    if (options.help) {
        std::fputs(usageText(program).c_str(), stdout);
        return 0;
    }
    const Resources& resources = productResources();
    if (options.version) {
        std::printf("%s %s\n", resources.versionValue("ProductName").value_or(program).c_str(),
                    resources.versionValue("ProductVersion").value_or("").c_str());
        return 0;
    }

    Application app(resources, options.words);
    int presetIndex = -1;
    if (options.port) {
        presetIndex = app.serialPorts().addPort(*options.port, portNameFor(*options.port));
        if (presetIndex < 0) {
            std::fprintf(stderr, "%s: cannot use port %s (path too long or too many ports)\n",
                         program.c_str(), options.port->c_str());
            return usageExitCode;
        }
    }

    // The window, unless the terminal was asked for or no window can open.
    std::unique_ptr<FrontEnd> window;
    if (!options.headless && !options.yes && !options.list && !options.info)
        window = makeWindowFrontEnd(resources);

    // The terminal is set up before any thread starts: it takes over Ctrl-C for all of them.
    std::unique_ptr<terminal::TerminalIo> io;
    std::unique_ptr<terminal::TerminalFrontEnd> terminalFrontEnd;
    if (!window) {
        io = terminal::makeStdTerminalIo();
        terminalFrontEnd = std::make_unique<terminal::TerminalFrontEnd>(
            *io, terminal::TerminalFrontEnd::Settings{.autoPress = options.yes});
    }
    FrontEnd& frontEnd = window ? *window : *terminalFrontEnd;

    const auto chooseConnection = [&] {
        if (options.port) return presetIndex;
        return runConnectionDialog(frontEnd, app.ownTitle(), app.serialPorts());
    };

    if (options.list) return terminal::listPorts(app.serialPorts(), options.json, *io);
    if (options.info) {
        const int index = app.findPortIndex(chooseConnection);
        if (index < 0) return exit_code::cancelled;
        return terminal::showInfo(app, index, options.waitSeconds.value_or(30), options.json, *io);
    }

    WizardInput input(app);
    UpdateSequence sequence(app, frontEnd.view(), input,
                            UpdateSequenceOptions{.stopAtFirstFailure = options.yes});
    if (terminalFrontEnd) {
        terminalFrontEnd->setPressLands([&] { return pressLands(app, sequence); });
        // With --wait, a run that never sees the instrument ends as "no instrument".
        if (const unsigned limit = options.waitSeconds.value_or(0); limit > 0) {
            const auto started = std::chrono::steady_clock::now();
            terminalFrontEnd->setGiveUp([&app, &io, started, limit, seen = false]() mutable {
                TransportDriver* driver = app.selectedDriver();
                if (driver && driver->isTargetConnected()) seen = true;
                if (seen ||
                    std::chrono::steady_clock::now() - started < std::chrono::seconds(limit))
                    return false;
                io->write("No instrument answered within " + std::to_string(limit) + " s.\n");
                return true;
            });
        }
    }

    ApplicationParts parts;
    parts.chooseConnection = chooseConnection;
    parts.updateSequence = [&](int index) { sequence.run(index); };
    parts.runWizard = [&] { frontEnd.runWizard(app.ownTitle(), input); };
    const int ran = app.runApplication(parts);

    // A window ends with 0 whatever happened; the terminal says how it went.
    if (window) return 0;
    const int code = ran < 0 ? exit_code::cancelled : sequence.exitCode();
    io->write("Result: " + resultText(code) + " (exit code " + std::to_string(code) + ")\n");
    return code;
}

} // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
