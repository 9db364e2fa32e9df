// instrument-sim: a SWIFTPROBE instrument's RS bootloader on a pseudo-terminal; with the first
// word "cdc", a TARVO Dosemeter, or with "hid", a TARVO meter's HID bootloader, on a testbed of
// faked USB devices.
#include "instrument-sim/application.h"
#include "instrument-sim/cdc_simulator.h"
#include "instrument-sim/flash_file.h"
#include "instrument-sim/hid_simulator.h"
#include "instrument-sim/instrument_run.h"
#include "instrument-sim/pty_server.h"
#include "instrument-sim/rs_session.h"
#include "instrument-sim/sim_options.h"
#include "instrument-sim/stop_source.h"
#include "instrument-sim/summary.h"
#include "instrument-sim/umockdev_preload_linux.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using namespace fwup::sim;

void removeLink(const std::string& path) {
    std::error_code ec;
    if (!path.empty() && std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)))
        std::filesystem::remove(path, ec);
}

int run(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    SimOptions options;
    if (const std::string error = parseOptions(args, options); !error.empty()) {
        std::fprintf(stderr, "instrument-sim: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }

    FlashModel flash(options.region0, options.region1);
    std::unique_ptr<FlashFile> flashFile;
    const auto install = [&](FlashModel& erased) {
        return options.blank ? std::string() : installApplication(erased, options.application);
    };
    if (const std::string error = startFlash(flash, options.flashPath, install, flashFile);
        !error.empty()) {
        std::fprintf(stderr, "instrument-sim: %s\n", error.c_str());
        return 2;
    }

    const StopSignals stop;
    std::string error;
    auto server = PtyServer::open(error);
    if (!server || !stop.valid()) {
        std::fprintf(stderr, "instrument-sim: %s\n", server ? "signalfd failed" : error.c_str());
        return 1;
    }
    if (!options.linkPath.empty()) {
        // Replace a link left behind by an earlier run, but never a real file.
        removeLink(options.linkPath);
        std::error_code ec;
        std::filesystem::create_symlink(server->portPath(), options.linkPath, ec);
        if (ec) {
            std::fprintf(stderr, "instrument-sim: cannot link %s: %s\n", options.linkPath.c_str(),
                         ec.message().c_str());
            return 1;
        }
    }

    // The PORT line says "ready": the link exists by then.
    std::printf("PORT %s\n", server->portPath().c_str());
    std::fflush(stdout);

    RsSession session(flash, options.identity, std::move(options.faults));
    TurnaroundStats turnaround;
    const ServeEnd end =
        server->serve(session, turnaround,
                      {.pace = options.pace, .exitAfterStart = options.exitAfterStart}, stop.fd());
    if (end == ServeEnd::failed)
        std::fprintf(stderr, "instrument-sim: %s\n", server->error().c_str());
    const std::string summary = summaryText(session, turnaround) + server->programPhases().text() +
                                server->busyTime().text(server->programPhases());
    server.reset();
    removeLink(options.linkPath);

    const int written = writeResults(summary, options.summaryPath, flash, options.dumpPath);
    return runStatus(end, flashFile.get(), written);
}

} // namespace

// umockdev's GLib worker thread synchronises through GLib's own atomics, which ThreadSanitizer
// cannot see; umockdev's preload library comes before a sanitizer's runtime.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\n";
}
extern "C" const char* __asan_default_options() {
    return "verify_asan_link_order=0";
}

int main(int argc, char** argv) {
    // The first word names a USB instrument; without one the simulator is the SWIFTPROBE.
    const std::string_view instrument = argc > 1 ? argv[1] : "";
    if (instrument == "cdc" || instrument == "hid") {
        // Its testbed tells udev's watchers of plugging and unplugging.
        if (!fwup::sim::withUmockdevPreload(argv)) return 1;
        const std::vector<std::string_view> args(argv + 2, argv + argc);
        return instrument == "cdc" ? fwup::sim::runCdcSimulator(args)
                                   : fwup::sim::runHidSimulator(args);
    }
    return run(argc, argv);
}
