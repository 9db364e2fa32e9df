// A whole HID update of the demo package against the instrument simulator, with figures:
//   default   the host's turnaround per write block (the simulator's status after a block's data
//             to the next block's command report), median and p99 as the simulator measured them;
//   --paced   the simulator carries one report per millisecond each way, as USB full-speed
//             interrupt endpoints do. The reference host (reference_host.h) and the updater's
//             driver program the package one after the other, five pairs, and the figure is the
//             ratio of their program phases as the instrument saw them (first block's command in
//             to the last block's status out); then each phase over the report floor (every
//             report after the first block's command, 1 ms each, each waiting for the one before
//             it), and this process's CPU time over wall time during the updater's program
//             phases. About a minute for the Multimeter.
// The driver sees the simulator's faked USB devices through umockdev's preload library: the
// program starts itself again with it when it was not started so.
#include "driver/hid_driver.h"
#include "instrument-sim/umockdev_preload_linux.h"
#include "reference_host.h"
#include "update_timing.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace fwup;
    if (!sim::withUmockdevPreload(argv)) return 1;
    const bool paced = argc > 1 && std::strcmp(argv[1], "--paced") == 0;

    std::vector<std::string> options{"hid", "--product", BENCH_SIM_PRODUCT, "--no-decoys"};
    if (paced) options.push_back("--pace");
    const auto sim = bench::startUsbSimulator(options);
    if (!sim) return 1;
    const auto asItIs = [](HidDriver&) { return true; };
    std::printf("TARVO %s\n", BENCH_SIM_PRODUCT);

    if (!paced) {
        const std::optional<bench::UpdateRun> run = bench::runUpdate<HidDriver>(*sim, asItIs);
        if (!run) return 1;
        bench::printTurnaround(*run);
        return 0;
    }

    std::uint32_t payload = 0;
    const std::string node = bench::instrumentHidNode(payload);
    const auto blocks = bench::packageBlocks(BENCH_BLOCK_SIZE, true);
    if (!blocks || node.empty()) return 1;
    const auto runs = bench::runPairs(
        *sim, [&] { return bench::programOverHid(node, payload, *blocks); },
        [&] { return bench::driverUpdate<HidDriver>(false, asItIs); });
    if (!runs) return 1;
    // Each block: its command report and its data reports out, two status reports in.
    const std::size_t reports = blocks->size() * (3 + BENCH_BLOCK_SIZE / payload) - 1;
    std::printf("write blocks: %zu a run, %zu reports after the first\n", blocks->size(), reports);
    bench::printPairs(*runs, static_cast<double>(reports) * 1e-3, "1.05");
    return 0;
}
