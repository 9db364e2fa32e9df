/*
 * Runs the HID simulator: it parses the options and builds one Meter per instrument, with its
 * flash loaded or installed. It then creates the testbed, plugs the decoys beside the first meter
 * along with the meters due at start, and announces the testbed directory on stdout. serveEach
 * then serves each meter until it ends, plugging late ones when their delay is due. Afterwards it
 * builds the summaries from the servers, tears down the servers and the testbed, and writes the
 * results. Option and flash errors exit with 2, testbed and plugging errors with 1, otherwise the
 * highest run status of the meters.
 */
#include "instrument-sim/flash_file.h"
#include "instrument-sim/hid_options.h"
#include "instrument-sim/hid_server.h"
#include "instrument-sim/hid_simulator.h"
#include "instrument-sim/instrument_run.h"
#include "instrument-sim/stop_source.h"
#include "instrument-sim/summary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace fwup::sim {

namespace {

// One meter of the run: its flash (and the file that keeps it), its bootloader, and its server on
// the testbed once plugged in.
struct Meter {
    // Members start in declaration order: model first, flash built from it, then the session
    // holding a reference to flash; the faults are moved out of the options.
    explicit Meter(HidInstrumentOptions& options)
        : model(meterModelOf(options)), flash(model.flash),
          session(flash,
                  {std::string(model.name), model.bootloaderVersion, model.blockSize,
                   model.identityBlockAddress},
                  model.outputReportLength, std::move(options.faults)) {}

    MeterModel model;
    FlashModel flash;
    std::unique_ptr<FlashFile> flashFile;
    HidSession session;
    TurnaroundStats turnaround;
    std::unique_ptr<HidServer> server;
    // Failed until serving the meter gives it another end.
    ServeEnd end = ServeEnd::failed;
};

} // namespace

int runHidSimulator(std::span<const std::string_view> args) {
    HidSimOptions options;
    if (const std::string error = parseHidOptions(args, options); !error.empty()) {
        std::fprintf(stderr, "instrument-sim hid: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(hidUsageText().c_str(), stdout);
        return 0;
    }
    // Meters are held by pointer, so each session's reference to its meter's flash stays valid as
    // the vector grows.
    std::vector<std::unique_ptr<Meter>> meters;
    for (HidInstrumentOptions& instrument : options.instruments) {
        Meter& meter = *meters.emplace_back(std::make_unique<Meter>(instrument));
        // A blank meter keeps its erased flash; otherwise the application is installed, and a
        // non-empty result is an error.
        const auto install = [&](FlashModel& erased) {
            return instrument.blank
                       ? std::string()
                       : installMeterApplication(erased, meter.model, instrument.application);
        };
        if (const std::string error =
                startFlash(meter.flash, instrument.flashPath, install, meter.flashFile);
            !error.empty()) {
            std::fprintf(stderr, "instrument-sim hid: %s\n", error.c_str());
            return 2;
        }
    }

    // Before anything starts a thread (umockdev does): it blocks the stop signals.
    const StopSignals stop;
    std::string error;
    auto testbed = UsbTestbed::create(error);
    // Either failure exits with 1; the message tells which one.
    if (!testbed || !stop.valid()) {
        std::fprintf(stderr, "instrument-sim hid: %s\n",
                     testbed ? "signalfd failed" : error.c_str());
        return 1;
    }
    // The decoys come first in the listing, plugged in with the first meter: a keyboard of its
    // vendor and product id, and a device of the vendor-defined page of another vendor.
    std::vector<HidPlug> decoys;
    if (options.decoys) {
        const std::uint16_t productId = meters.front()->model.productId;
        decoys.push_back(
            {{std::string(keyboardDecoy.port), meterVendorId, productId, 1, 3, "Keyboard"},
             std::string(keyboardDecoy.node),
             keyboardReportDescriptor(),
             8});
        // Device numbers 3 and 4 on bus 1; the vendor decoy's reports are 65 bytes each way, and a
        // read hands over 64.
        decoys.push_back({{std::string(vendorDecoy.port), 0x1234, productId, 1, 4, "Vendor device"},
                          std::string(vendorDecoy.node),
                          vendorReportDescriptor(65, 65),
                          64});
    }
    for (std::size_t k = 0; k < meters.size(); ++k) {
        Meter& meter = *meters[k];
        const UsbDeviceOptions& usb = options.instruments[k].usb;
        // Device numbers from 5, behind the decoys' 3 and 4. Its reports carry no id: a read
        // hands over the report's data.
        HidPlug instrument{
            {usb.port, meterVendorId, meter.model.productId, *usbBusOf(usb.port),
             static_cast<std::uint32_t>(5 + k), std::string(meter.model.name), usb.serial},
            usb.node,
            vendorReportDescriptor(meter.model.inputReportLength, meter.model.outputReportLength),
            meter.model.inputReportLength - 1};
        // Only the first meter's server gets the decoys, so only its summary counts decoy bytes.
        meter.server = HidServer::open(*testbed, std::move(instrument),
                                       k == 0 ? decoys : std::vector<HidPlug>{}, error);
        if (!meter.server) {
            std::fprintf(stderr, "instrument-sim hid: %s\n", error.c_str());
            return 1;
        }
    }
    const auto plug = [&](std::size_t k) {
        HidServer& server = *meters[k]->server;
        if (server.plug()) return true;
        std::fprintf(stderr, "instrument-sim hid: %s\n", server.error().c_str());
        return false;
    };
    // Meters with a plug delay are left for plugWhenDue inside serveEach.
    for (std::size_t k = 0; k < meters.size(); ++k) {
        if (options.instruments[k].usb.plugAfter.count() == 0 && !plug(k)) return 1;
    }

    // The first line says "ready": the decoys and the meters plugged in at start are on the
    // testbed by then.
    std::printf("UMOCKDEV_DIR %s\n", testbed->root().c_str());
    // Flushed so that a reader on a pipe sees the line at once.
    std::fflush(stdout);
    // The plug delays count from this moment.
    const auto serving = std::chrono::steady_clock::now();

    serveEach(meters.size(), [&](std::size_t k) {
        Meter& meter = *meters[k];
        if (!plugWhenDue(
                k, options.instruments[k].usb.plugAfter, serving, stop.fd(),
                [&] { return plug(k); }, meter.end))
            return;
        meter.end = meter.server->serve(
            meter.session, meter.turnaround,
            {.pace = options.pace, .exitAfterStart = options.exitAfterStart}, stop.fd());
        // Only a failed end is reported, along with the meter's node.
        if (meter.end == ServeEnd::failed)
            std::fprintf(stderr, "instrument-sim hid: %s: %s\n",
                         options.instruments[k].usb.node.c_str(), meter.server->error().c_str());
    });

    // Taken while the servers still exist, since the phases, busy time and decoy bytes live in
    // them.
    std::vector<std::string> summaries;
    for (const auto& meter : meters)
        summaries.push_back(summaryText(factsOf(meter->session), meter->turnaround));
    summaries.front() +=
        "decoys: " + std::to_string(meters.front()->server->decoyBytes()) + " bytes received\n";
    for (std::size_t k = 0; k < meters.size(); ++k)
        summaries[k] += meters[k]->server->programPhases().text() +
                        meters[k]->server->busyTime().text(meters[k]->server->programPhases());
    // The servers go before the testbed they refer to.
    for (auto& meter : meters)
        meter->server.reset();
    testbed.reset();
    int status = 0;
    for (std::size_t k = 0; k < meters.size(); ++k) {
        const Meter& meter = *meters[k];
        const HidInstrumentOptions& instrument = options.instruments[k];
        const int written =
            writeResults(summaries[k], instrument.summaryPath, meter.flash, instrument.dumpPath);
        // The worst status of all meters becomes the exit status.
        status = std::max(status, runStatus(meter.end, meter.flashFile.get(), written));
    }
    return status;
}

} // namespace fwup::sim
