#pragma once

#include "engine/update_engine.h"

#include <functional>
#include <mutex>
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
    // The engine is made of `setup`: its driver is chosen once, by string 407.
    Application(const Resources& resources, EngineSetup setup);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The caption of both windows: "<ProductName> V<major>.<minor>"; empty when the version
    // information is missing or malformed (tried again on the next call).
    std::string ownTitle();

    // The whole run after the command line has been read: have the port chosen where the driver
    // needs it, start the update sequence on its own thread, run the wizard window until the
    // sequence ends it, close the engine (a window that went away without the steps' end leaves
    // them nothing to wait for) and wait for the sequence to finish. 0 after a run with the
    // wizard, -1 when the run ended without it (no port chosen, or the update thread could not be
    // created).
    int runApplication(const ApplicationParts& parts);

    // Has the user choose a port with `chooseConnection` where the transport needs one and
    // nothing chose it yet (--port, --device); true when the run can go on. A transport that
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
