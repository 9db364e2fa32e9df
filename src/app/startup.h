#pragma once

#include "driver/transport_driver.h"
#include "driver/update_job.h"
#include "image/package.h"
#include "job/job_exchange.h"
#include "job/thread_launcher.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// The program's state from start-up to exit: everything the description keeps in process-wide
// variables, made once and handed to the windows, the update sequence and the driver.
class Application {
public:
    // `words` is the command line without the program path. The driver is chosen here, once, by
    // string 407 among `drivers`.
    // `trace` (may be null) receives what goes over the link; it outlives the application.
    Application(const Resources& resources, std::vector<std::string> words,
                std::span<const DriverEntry> drivers = driverList(), ThreadLauncher launcher = {},
                ProtocolTrace* trace = nullptr);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Sets cancelAllowed when one of the words is "-CANCEL" (any case). The other words belong
    // to the package loader.
    void parseCommandLine(std::span<const std::string> words);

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
    std::span<const std::string> words() const { return context_.words; }
    UpdateJob& job() { return job_; }
    PackageState& package() { return package_; }
    TransportDriver* selectedDriver() const { return driver_.get(); }
    JobExchange& jobExchange() { return exchange_; }
    // What the driver has to tell the user beside the pages (a device that may not be opened).
    Notices& notices() { return notices_; }

    // 1 when "-CANCEL" was given: the wizard's button stays usable while the target is written.
    std::atomic<int> cancelAllowed{0};
    // Set when the wizard window is closed and after it has returned; cleared before the update
    // thread starts and by the update sequence as its last act.
    std::atomic<int> abortRequested{0};

private:
    const Resources& resources_;
    ThreadLauncher launcher_;
    UpdateJob job_;
    PackageState package_;
    Notices notices_;
    DriverContext context_;
    std::unique_ptr<TransportDriver> driver_;
    JobExchange exchange_; // after driver_: it stops the job thread before the driver goes
    std::mutex titleMutex_;
    std::string title_;
    std::thread wizardThread_;
};

// The command-line words on systems that hand over an argument vector: all but the program path.
std::vector<std::string> argumentWords(int argc, const char* const* argv);

} // namespace fwup
