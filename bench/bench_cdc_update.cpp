// A whole CDC update of the TARVO Dosemeter demo package against the simulated instrument on its
// testbed of faked USB devices, with figures:
//   default   the host's turnaround per write block (the answer to block n leaving to the first
//             byte of block n + 2, which that answer lets go: the host keeps one block ahead),
//             median and p99 as the simulator measured them;
//   --paced   the simulator carries bytes at USB full speed (1 MB/s) and takes 1 ms of flash time
//             for every write block: the program phase as the instrument saw it (first block in to
//             last acknowledgement out) over the flash time of the same blocks, which a pipeline
//             one block deep should hide the host behind; and this process's CPU time over wall
//             time during the program phase.
// The driver runs in this process, which sees the testbed through umockdev's preload library: the
// program starts itself again with it when it is not there yet.
#include "driver/cdc_driver.h"
#include "instrument-sim/umockdev_preload_linux.h"
#include "job/job_exchange.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "support/sim_process.h"
#include "update_timing.h"

#include <cstdio>
#include <cstdlib>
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
    const std::optional<bench::UpdateRun> run = bench::runUsbUpdate<CdcDriver>(options);
    if (!run) return 1;
    std::printf("write blocks: %ld (%ld data bytes)\n", run->blocks, run->bytes);
    std::printf("host turnaround per block: median %.3f ms, p99 %.3f ms\n", run->medianUs / 1000.0,
                run->p99Us / 1000.0);

    if (paced) {
        const long first = bench::summaryField(run->summary, "first-block-in=(\\d+)");
        const long last = bench::summaryField(run->summary, "last-ack-out=(\\d+)");
        const double phase = static_cast<double>(last - first) * 1e-6;
        const double flash = static_cast<double>(run->blocks) * 1e-3; // 1 ms a block
        const double elapsed = run->phase.elapsedSeconds;
        const double cpu = run->phase.cpuSeconds;
        std::printf("program phase: %.3f s as the instrument saw it, %.3f s of flash writing: "
                    "ratio %.4f (goal <= 1.05)\n",
                    phase, flash, phase / flash);
        std::printf("updater CPU during it: %.4f s over %.3f s, %.2f %% (goal <= 1 %%)\n", cpu,
                    elapsed, 100.0 * cpu / elapsed);
    }
    return 0;
}
