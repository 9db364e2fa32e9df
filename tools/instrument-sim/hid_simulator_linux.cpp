#include "instrument-sim/flash_file.h"
#include "instrument-sim/hid_options.h"
#include "instrument-sim/hid_server.h"
#include "instrument-sim/hid_simulator.h"
#include "instrument-sim/stop_source.h"
#include "instrument-sim/summary.h"

#include <cstdio>
#include <memory>

namespace fwup::sim {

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
    const MeterModel model = meterModelOf(options);
    FlashModel flash(model.flash);
    std::unique_ptr<FlashFile> flashFile;
    const auto install = [&](FlashModel& erased) {
        return options.blank ? std::string()
                             : installMeterApplication(erased, model, options.application);
    };
    if (const std::string error = startFlash(flash, options.flashPath, install, flashFile);
        !error.empty()) {
        std::fprintf(stderr, "instrument-sim hid: %s\n", error.c_str());
        return 2;
    }

    // Before anything starts a thread (umockdev does): it blocks the stop signals.
    const StopSignals stop;
    std::string error;
    auto testbed = UsbTestbed::create(error);
    if (!testbed || !stop.valid()) {
        std::fprintf(stderr, "instrument-sim hid: %s\n",
                     testbed ? "signalfd failed" : error.c_str());
        return 1;
    }
    // The decoys come first in the listing: a keyboard of the instrument's vendor and product
    // id, and a device of the vendor-defined page of another vendor.
    std::vector<HidPlug> decoys;
    if (options.decoys) {
        decoys.push_back({{"1-1", meterVendorId, model.productId, 1, 3, "Keyboard"},
                          "hidraw0",
                          keyboardReportDescriptor(),
                          8});
        decoys.push_back({{"1-2", 0x1234, model.productId, 1, 4, "Vendor device"},
                          "hidraw1",
                          vendorReportDescriptor(65, 65),
                          64});
    }
    // Its reports carry no id: a read hands over the report's data.
    HidPlug instrument{{"1-3", meterVendorId, model.productId, 1, 5, std::string(model.name)},
                       "hidraw2",
                       vendorReportDescriptor(model.inputReportLength, model.outputReportLength),
                       model.inputReportLength - 1};
    auto server = HidServer::open(*testbed, std::move(instrument), decoys, error);
    if (!server) {
        std::fprintf(stderr, "instrument-sim hid: %s\n", error.c_str());
        return 1;
    }

    // The first line says "ready": the devices are plugged in by then.
    std::printf("UMOCKDEV_DIR %s\n", testbed->root().c_str());
    std::fflush(stdout);

    HidSession session(flash,
                       {std::string(model.name), model.bootloaderVersion, model.blockSize,
                        model.identityBlockAddress},
                       model.outputReportLength, std::move(options.faults));
    TurnaroundStats turnaround;
    const ServeEnd end =
        server->serve(session, turnaround,
                      {.pace = options.pace, .exitAfterStart = options.exitAfterStart}, stop.fd());
    if (end == ServeEnd::failed)
        std::fprintf(stderr, "instrument-sim hid: %s\n", server->error().c_str());
    const std::string summary = summaryText(factsOf(session), turnaround) +
                                "decoys: " + std::to_string(server->decoyBytes()) +
                                " bytes received\n" + server->programPhases().text();
    server.reset();
    testbed.reset();
    const int written = writeResults(summary, options.summaryPath, flash, options.dumpPath);
    // A flash file that missed a change is a failed run too.
    const bool kept = !flashFile || flashFile->error().empty();
    return end == ServeEnd::failed || !kept ? 1 : written;
}

} // namespace fwup::sim
