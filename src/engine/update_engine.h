#pragma once

#include "driver/notices.h"
#include "driver/transport_driver.h"
#include "driver/update_job.h"
#include "image/package.h"
#include "job/job_exchange.h"
#include "job/thread_launcher.h"
#include "link/device_identity.h"
#include "link/link_entry.h"

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fwup {

class DeviceDirectory;
class Resources;

// The directory of the devices present for a whole process: whoever starts a run makes one and
// hands it to every engine (a station's engines all share it).
std::shared_ptr<DeviceDirectory> makeDeviceDirectory();

// What the program's own words would write wrong into the package ("-D KEY=VALUE"), for the
// user; "" when nothing.
std::string wordsProblem(std::span<const std::string> words);

// --trace FILE: the file every transfer with the instrument is written to; none, with `problem`,
// when it cannot be opened.
std::unique_ptr<ProtocolTrace> openTrace(const std::string& path, std::string& problem);

// What an engine is made of besides the product's resources.
struct EngineSetup {
    std::vector<std::string> words; // the command line without the program path
    // The devices present (makeDeviceDirectory), shared with every other engine of the process.
    std::shared_ptr<DeviceDirectory> devices;
    std::span<const DriverEntry> drivers = driverList();
    ThreadLauncher launcher = {};
    ProtocolTrace* trace = nullptr; // may be null; outlives the engine
};

// One instrument's update engine: the driver that string 407 chooses among `drivers`, the
// exchange with its job thread, the package as that thread loaded it, what the driver has to
// say beside the stages, and whether the run has been closed. The steps (UpdateSequence) run on
// it and report to an observer; its owner (the wizard, a test, a station) gives them that
// observer and an input, and hands interrupts and notices on. Several engines run side by side
// in one process, each on an instrument of its own; they share nothing but the directory of the
// devices present. Its owner reaches the driver only through it.
class UpdateEngine {
public:
    UpdateEngine(const Resources& resources, EngineSetup setup);
    ~UpdateEngine();
    UpdateEngine(const UpdateEngine&) = delete;
    UpdateEngine& operator=(const UpdateEngine&) = delete;

    const Resources& resources() const { return resources_; }
    std::span<const std::string> words() const { return context_.words; }
    // The driver chosen by string 407; null when the product names no transport of this build.
    TransportDriver* driver() const { return driver_.get(); }
    JobExchange& exchange() { return exchange_; }
    UpdateJob& job() { return job_; }
    PackageState& package() { return package_; }
    Notices& notices() { return notices_; }
    const Notices& notices() const { return notices_; }
    // The job a requester waits for now; 0 when none is pending.
    int pendingJob() const { return job_.jobCode.load(std::memory_order_acquire); }
    // True when "-CANCEL" (any case) was among the words: a press may stop the switch and the
    // write.
    bool cancelAllowed() const { return cancelAllowed_; }

    // Ends the run (a close box, Ctrl-C, a station stopping, --wait running out). It sticks: every
    // job the steps ask for from now on ends as cancelled, until they reach their end, where the
    // start of the application still runs. Returns the job pending at that moment, which the
    // caller cancels (the person's input does so on a thread of its own, as a window must not
    // wait). Any thread.
    int close() { return exchange_.close(); }
    bool closed() const { return exchange_.closed(); }
    // close(), and the pending job cancelled here (returns once the job loop has taken it): for
    // an owner that may wait.
    void stop();

    // What a front end asks of the instrument's transport, before the steps start.
    bool hasTransport() const { return driver_ != nullptr; }
    // The connection dialog's entries (the ports there); none for a transport that finds its
    // instrument by itself.
    std::vector<LinkEntry> connectionEntries();
    // The same, the system's ports listed again.
    std::vector<LinkEntry> connectionEntriesAgain();
    // The instrument to update: a port given by path (--port; false, with `problem`, when it
    // cannot be used), or what --device names, what was chosen in a dialog. Any thread.
    bool usePort(std::string_view path, std::string& problem);
    void choose(const DeviceSelector& selector);
    // True when the transport needs a port chosen before the steps start and none is.
    bool needsPort() const;
    // The devices the transport could talk through (--list); the instruments of the product
    // there now, for a station (none for RS232, whose ports may hold other equipment).
    std::vector<LinkEntry> listLinks();
    std::vector<LinkEntry> listInstruments();
    // The device the job thread uses, or last used; none while it has chosen none.
    std::optional<LinkEntry> currentLink() const;
    // The instrument the run looks for, as it was named: a port's path, "usb:...", "sn:..."; ""
    // for any of the product.
    std::string lookingFor() const;

private:
    const Resources& resources_;
    UpdateJob job_;
    PackageState package_;
    Notices notices_;
    std::shared_ptr<DeviceDirectory> devices_;
    DriverContext context_;
    std::unique_ptr<TransportDriver> driver_;
    JobExchange exchange_; // after driver_: it stops the job thread before the driver goes
    bool cancelAllowed_ = false;
};

} // namespace fwup
