#pragma once

#include "driver/notices.h"
#include "driver/transport_driver.h"
#include "driver/update_job.h"
#include "image/package.h"
#include "job/job_exchange.h"
#include "job/thread_launcher.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fwup {

class DeviceDirectory;
class Resources;

// What an engine is made of besides the product's resources.
struct EngineSetup {
    std::vector<std::string> words; // the command line without the program path
    std::span<const DriverEntry> drivers = driverList();
    ThreadLauncher launcher = {};
    ProtocolTrace* trace = nullptr; // may be null; outlives the engine
    // The devices present, as the engines of a station share them; none: the engine's own.
    std::shared_ptr<DeviceDirectory> devices = {};
};

// One instrument's update engine: the driver that string 407 chooses among `drivers`, the
// exchange with its job thread, the package as that thread loaded it, what the driver has to
// say beside the pages, and the two flags its steps and its input share. The steps
// (UpdateSequence) run on it and report to an observer; its owner (the wizard's Application, a
// test, a station) gives them that observer and an input, and hands interrupts and notices on.
// Several engines run side by side in one process, each on an instrument of its own; they share
// nothing but, in a station, the directory of the devices present.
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
    // The job a requester waits for now; 0 when none is pending.
    int pendingJob() const { return job_.jobCode.load(std::memory_order_acquire); }

    // 1 when "-CANCEL" (any case) was among the words: the button stays usable while the
    // instrument is written.
    std::atomic<int> cancelAllowed{0};
    // Set when the person (or the engine's owner) ends the run; cleared before the steps start
    // and by them as their last act.
    std::atomic<int> abortRequested{0};

private:
    const Resources& resources_;
    UpdateJob job_;
    PackageState package_;
    Notices notices_;
    std::shared_ptr<DeviceDirectory> devices_;
    DriverContext context_;
    std::unique_ptr<TransportDriver> driver_;
    JobExchange exchange_; // after driver_: it stops the job thread before the driver goes
};

// --wait: every wait of `engine` for its instrument (job 11 pending) lasts at most `limit`; then
// its owner ends the run as "no instrument", as if the window had been closed.
class WaitForInstrument {
public:
    WaitForInstrument(const UpdateEngine& engine, unsigned limitSeconds)
        : engine_(engine), limit_(std::chrono::seconds(limitSeconds)) {}

    // True once the engine has waited for its instrument for the whole limit; asked now and then.
    bool runOut() {
        const auto now = std::chrono::steady_clock::now();
        if (engine_.pendingJob() != job::waitConnected) {
            since_.reset();
            return false;
        }
        if (!since_) since_ = now;
        return now - *since_ >= limit_;
    }

private:
    const UpdateEngine& engine_;
    std::chrono::steady_clock::duration limit_;
    std::optional<std::chrono::steady_clock::time_point> since_;
};

} // namespace fwup
