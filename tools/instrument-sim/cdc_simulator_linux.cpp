// "instrument-sim cdc": the TARVO Dosemeter on a testbed of faked USB devices.
#include "instrument-sim/cdc_options.h"
#include "instrument-sim/cdc_server_linux.h"
#include "instrument-sim/cdc_simulator.h"
#include "instrument-sim/flash_file.h"
#include "instrument-sim/stop_source.h"
#include "instrument-sim/summary.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <poll.h>

namespace fwup::sim {

namespace {

// Where the instrument and the decoys sit on the bus: each its own port and device number.
UsbTestbed::Device busDevice(int place, std::uint16_t vendorId, std::uint16_t productId,
                             std::string product) {
    return {"1-" + std::to_string(place),           vendorId,          productId, 1,
            static_cast<std::uint32_t>(10 * place), std::move(product)};
}

// The instrument's own part of the summary: what its application was asked and how the service
// went; when it was programmed (steady clock, for benchmarks that compare with their own).
std::string applicationSummary(const ApplicationSession& application, const CdcServer& server) {
    const ApplicationSession::Stats& stats = application.stats();
    const char* service = stats.updateRequested ? "restarted"
                          : stats.accessRefused ? "refused"
                          : stats.accessGranted ? "granted"
                                                : "none";
    return "application: lines=" + std::to_string(stats.lines) +
           " identity=" + std::to_string(stats.identityAnswers) +
           " errors=" + std::to_string(stats.errorLines) + " service=" + service +
           " restarts=" + std::to_string(server.restarts()) +
           " mode=" + (server.inBootloader() ? "bootloader" : "application") + "\n" +
           server.programPhases().text();
}

} // namespace

int runCdcSimulator(std::span<const std::string_view> args) {
    CdcSimOptions options;
    if (const std::string error = parseCdcOptions(args, options); !error.empty()) {
        std::fprintf(stderr, "instrument-sim: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(cdcUsageText().c_str(), stdout);
        return 0;
    }

    FlashModel flash(dosemeter::region0, dosemeter::region1, dosemeter::seal);
    std::unique_ptr<FlashFile> flashFile;
    const auto install = [&](FlashModel& erased) {
        return options.blank ? std::string()
                             : installDosemeterApplication(erased, options.application);
    };
    if (const std::string error = startFlash(flash, options.flashPath, install, flashFile);
        !error.empty()) {
        std::fprintf(stderr, "instrument-sim: %s\n", error.c_str());
        return 2;
    }

    // Before the testbed: its worker thread must not take the stop signals.
    const StopSignals stop;
    std::string error;
    auto testbed = UsbTestbed::create(error);
    if (!testbed || !stop.valid()) {
        std::fprintf(stderr, "instrument-sim: %s\n", testbed ? "signalfd failed" : error.c_str());
        return 1;
    }
    std::vector<FileDescriptor> decoys;
    int place = 2;
    for (const Decoy& decoy : options.decoys) {
        decoys.push_back(testbed->plugSerial(
            busDevice(place++, decoy.vendorId, decoy.productId, "Serial device"), decoy.node,
            error));
        if (!decoys.back()) {
            std::fprintf(stderr, "instrument-sim: decoy %s: %s\n", decoy.node.c_str(),
                         error.c_str());
            return 1;
        }
    }

    RsSession session(flash, options.identity, std::move(options.faults));
    ApplicationSession application(options.text);
    TurnaroundStats turnaround;
    CdcServer server(*testbed, options.node,
                     busDevice(place, dosemeter::vendorId, 0, "TARVO Dosemeter"), application,
                     session, turnaround);
    if (!server.plug(options.startInBootloader)) {
        std::fprintf(stderr, "instrument-sim: %s\n", server.error().c_str());
        return 1;
    }

    // The first line says "ready": the devices are on the testbed by then.
    std::printf("UMOCKDEV_DIR %s\n", testbed->root().c_str());
    std::fflush(stdout);

    const ServeEnd end = server.serve(options.serve, stop.fd());
    if (end == ServeEnd::failed)
        std::fprintf(stderr, "instrument-sim: %s\n", server.error().c_str());
    // An unplugged instrument leaves the machine as it is: the testbed (and the decoys) stay
    // until the simulator is stopped, as the updater may still look at them.
    if (end == ServeEnd::hungUp) {
        pollfd pfd{stop.fd(), POLLIN, 0};
        while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
        }
    }

    const std::string summary =
        applicationSummary(application, server) + summaryText(session, turnaround);
    const int written = writeResults(summary, options.summaryPath, flash, options.dumpPath);
    // A flash file that missed a change is a failed run too.
    const bool kept = !flashFile || flashFile->error().empty();
    return end == ServeEnd::failed || !kept ? 1 : written;
}

} // namespace fwup::sim
