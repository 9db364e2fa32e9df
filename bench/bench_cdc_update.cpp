// A whole CDC update of the TARVO Dosemeter demo package against the simulated instrument on its
// testbed of faked USB devices, with figures:
//   default   the host's turnaround per write block (the answer to block n leaving to the first
//             byte of block n + 2, which that answer lets go: the host keeps one block ahead),
//             median and p99 as the simulator measured them;
//   --paced   the simulator carries bytes at USB full speed (1 MB/s) and takes 1 ms of flash time
//             for every write block. The reference host (reference_host.h, one block ahead as
//             well) and the updater's driver program the package one after the other, five
//             pairs, and the figure is the ratio of their program phases as the instrument saw
//             them (first block in to last acknowledgement out); then each phase over the flash
//             time of its blocks, which a pipeline one block deep should hide the host behind,
//             and this process's CPU time over wall time during the updater's program phases.
// The driver runs in this process, which sees the testbed through umockdev's preload library: the
// program starts itself again with it when it is not there yet.
#include "driver/cdc_driver.h"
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

    // The instrument waits in its bootloader: the switch from its application is not measured.
    std::vector<std::string> options{"cdc", "--bootloader"};
    if (paced) options.push_back("--pace");
    const auto sim = bench::startUsbSimulator(options);
    if (!sim) return 1;
    const auto asItIs = [](CdcDriver&) { return true; };

    if (!paced) {
        const std::optional<bench::UpdateRun> run = bench::runUpdate<CdcDriver>(*sim, asItIs);
        if (!run) return 1;
        bench::printTurnaround(*run);
        return 0;
    }

    const auto blocks = bench::packageBlocks(BootloaderCommands::blockData, false);
    const std::string node = bench::instrumentSerialNode();
    if (!blocks || node.empty()) return 1;
    const auto runs = bench::runPairs(
        *sim, [&] { return bench::programOverSerial(node, *blocks, 1); },
        // No start command: it would send the instrument back to its application.
        [&] { return bench::driverUpdate<CdcDriver>(false, asItIs); });
    if (!runs) return 1;
    std::printf("write blocks: %zu a run\n", blocks->size());
    // The device programs one block after the other, 1 ms each, from the first block's arrival to
    // the last one's acknowledgement.
    bench::printPairs(*runs, static_cast<double>(blocks->size()) * 1e-3, "1.03");
    return 0;
}
