#pragma once

#include "app/update_engine.h"

#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace fwup {

class Resources;

// What a run needs from the windows and from the update sequence. The front ends provide the
// two windows; the update sequence provides the body of its thread.
struct ApplicationParts {
    // The connection dialog, modal: true once a port has been chosen (and the driver told so),
    // false when the user gives up.
    std::function<bool()> chooseConnection;
    // The update sequence, run on a thread of its own. It ends the wizard window.
    std::function<void()> updateSequence;
    // The wizard window, modal: returns once the update sequence has ended it.
    std::function<void()> runWizard;
};

// The wizard's run of one engine: the product's caption, the connection dialog where the driver
// needs a port, and the update thread that runs the engine's steps while the wizard window runs
// on the main thread.
class Application {
public:
    // `words` is the command line without the program path. The driver is chosen once, by
    // string 407 among `drivers`. `trace` (may be null) receives what goes over the link; it
    // outlives the application.
    Application(const Resources& resources, std::vector<std::string> words,
                std::span<const DriverEntry> drivers = driverList(), ThreadLauncher launcher = {},
                ProtocolTrace* trace = nullptr);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The caption of both windows: "<ProductName> V<major>.<minor>"; empty when the version
    // information is missing or malformed (tried again on the next call).
    std::string ownTitle();

    // The whole run after the command line has been read: have the port chosen where the driver
    // needs it, start the update sequence on its own thread, run the wizard window until the
    // sequence ends it, and wait for the sequence to finish. 0 after a run with the wizard, -1
    // when the run ended without it (no port chosen, or the update thread could not be created).
    int runApplication(const ApplicationParts& parts);

    // Has the user choose a port with `chooseConnection` where the driver needs one (isPortPreset
    // 0) and nothing chose it yet (--port, --device); true when the run can go on. A driver that
    // finds its instrument by itself needs nothing here.
    bool chooseDevice(const std::function<bool()>& chooseConnection);

    const Resources& resources() const { return resources_; }
    UpdateEngine& engine() { return engine_; }

private:
    const Resources& resources_;
    ThreadLauncher launcher_;
    UpdateEngine engine_;
    std::mutex titleMutex_;
    std::string title_;
    std::thread wizardThread_;
};

// The command-line words on systems that hand over an argument vector: all but the program path.
std::vector<std::string> argumentWords(int argc, const char* const* argv);

} // namespace fwup
