// "instrument-sim cdc": the TARVO Dosemeter on a testbed of faked USB devices.
#include "instrument-sim/cdc_options.h"
#include "instrument-sim/cdc_server_linux.h"
#include "instrument-sim/cdc_simulator.h"
#include "instrument-sim/flash_file.h"
#include "instrument-sim/instrument_run.h"
#include "instrument-sim/stop_source.h"
#include "instrument-sim/summary.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <vector>

namespace fwup::sim {

namespace {

// Where a device sits on the bus: its port and device number, its ids and strings.
UsbTestbed::Device busDevice(const std::string& port, std::uint32_t deviceNumber,
                             std::uint16_t vendorId, std::uint16_t productId, std::string product,
                             std::string serial = {}) {
    return {port,         vendorId,           productId,        *usbBusOf(port),
            deviceNumber, std::move(product), std::move(serial)};
}

// The first device number of the device plugged in `place`th (from 0: the decoys, then the
// instruments): ten apart, as a Dosemeter counts up from its own at each restart.
std::uint32_t deviceNumber(std::size_t place) {
    return static_cast<std::uint32_t>(20 + 10 * place);
}

// One Dosemeter of the run: its flash (and the file that keeps it), its application and
// bootloader, and its server on the testbed.
struct Dosemeter {
    Dosemeter(CdcInstrumentOptions& options, UsbTestbed& testbed, UsbTestbed::Device device)
        : session(flash, options.identity, std::move(options.faults)), application(options.text),
          server(testbed, options.usb.node, std::move(device), application, session, turnaround) {}

    FlashModel flash{dosemeter::region0, dosemeter::region1, dosemeter::seal};
    std::unique_ptr<FlashFile> flashFile;
    RsSession session;
    ApplicationSession application;
    TurnaroundStats turnaround;
    CdcServer server;
    ServeEnd end = ServeEnd::failed;
};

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
           server.programPhases().text() + server.busyTime().text(server.programPhases());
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

    // Before the testbed: its worker thread must not take the stop signals.
    const StopSignals stop;
    std::string error;
    auto testbed = UsbTestbed::create(error);
    if (!testbed || !stop.valid()) {
        std::fprintf(stderr, "instrument-sim: %s\n", testbed ? "signalfd failed" : error.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<Dosemeter>> dosemeters;
    for (CdcInstrumentOptions& instrument : options.instruments) {
        const std::size_t place = options.decoys.size() + dosemeters.size();
        dosemeters.push_back(std::make_unique<Dosemeter>(
            instrument, *testbed,
            busDevice(instrument.usb.port, deviceNumber(place), dosemeter::vendorId, 0,
                      "TARVO Dosemeter", instrument.usb.serial)));
        Dosemeter& d = *dosemeters.back();
        const auto install = [&](FlashModel& erased) {
            return instrument.blank ? std::string()
                                    : installDosemeterApplication(erased, instrument.application);
        };
        if (const std::string problem =
                startFlash(d.flash, instrument.flashPath, install, d.flashFile);
            !problem.empty()) {
            std::fprintf(stderr, "instrument-sim: %s\n", problem.c_str());
            return 2;
        }
    }

    std::vector<FileDescriptor> decoys;
    for (const Decoy& decoy : options.decoys) {
        decoys.push_back(
            testbed->plugSerial(busDevice(decoy.port, deviceNumber(decoys.size()), decoy.vendorId,
                                          decoy.productId, "Serial device"),
                                decoy.node, error));
        if (!decoys.back()) {
            std::fprintf(stderr, "instrument-sim: decoy %s: %s\n", decoy.node.c_str(),
                         error.c_str());
            return 1;
        }
    }
    const auto plug = [&](std::size_t k) {
        CdcServer& server = dosemeters[k]->server;
        if (server.plug(options.instruments[k].startInBootloader)) return true;
        std::fprintf(stderr, "instrument-sim: %s: %s\n", options.instruments[k].usb.node.c_str(),
                     server.error().c_str());
        return false;
    };
    for (std::size_t k = 0; k < dosemeters.size(); ++k) {
        if (options.instruments[k].usb.plugAfter.count() == 0 && !plug(k)) return 1;
    }

    // The first line says "ready": the devices plugged in at start are on the testbed by then.
    std::printf("UMOCKDEV_DIR %s\n", testbed->root().c_str());
    std::fflush(stdout);
    const auto serving = std::chrono::steady_clock::now();

    serveEach(dosemeters.size(), [&](std::size_t k) {
        Dosemeter& d = *dosemeters[k];
        if (!plugWhenDue(
                k, options.instruments[k].usb.plugAfter, serving, stop.fd(),
                [&] { return plug(k); }, d.end))
            return;
        d.end = d.server.serve(options.serve, stop.fd());
        if (d.end == ServeEnd::failed)
            std::fprintf(stderr, "instrument-sim: %s: %s\n",
                         options.instruments[k].usb.node.c_str(), d.server.error().c_str());
        // An unplugged instrument leaves the machine as it is: the testbed (and the decoys)
        // stay until the simulator is stopped, as the updater may still look at them.
        if (d.end == ServeEnd::hungUp) {
            pollfd pfd{stop.fd(), POLLIN, 0};
            while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
            }
        }
    });

    int status = 0;
    for (std::size_t k = 0; k < dosemeters.size(); ++k) {
        const Dosemeter& d = *dosemeters[k];
        const CdcInstrumentOptions& instrument = options.instruments[k];
        const std::string summary =
            applicationSummary(d.application, d.server) + summaryText(d.session, d.turnaround);
        const int written =
            writeResults(summary, instrument.summaryPath, d.flash, instrument.dumpPath);
        status = std::max(status, runStatus(d.end, d.flashFile.get(), written));
    }
    return status;
}

} // namespace fwup::sim
