// A whole HID update of the demo package against the instrument simulator, with figures:
//   default   the host's turnaround per write block (the simulator's status after a block's data
//             to the next block's command report), median and p99 as the simulator measured them;
//   --paced   the simulator carries one report per millisecond each way, as USB full-speed
//             interrupt endpoints do: elapsed program phase over the report floor ((reports sent
//             + reports received) x 1 ms, every report waiting for the one before it), and this
//             process's CPU time over wall time during that phase. About 5 s for the Multimeter.
// The driver sees the simulator's faked USB devices through umockdev's preload library: the
// program starts itself again with it when it was not started so.
#include "driver/hid_driver.h"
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

int main(int argc, char** argv) {
    using namespace fwup;
    if (!sim::withUmockdevPreload(argv)) return 1;
    const bool paced = argc > 1 && std::strcmp(argv[1], "--paced") == 0;

    std::vector<std::string> options{"hid", "--product", BENCH_SIM_PRODUCT, "--no-decoys"};
    if (paced) options.push_back("--pace");
    const std::optional<bench::UpdateRun> run = bench::runUsbUpdate<HidDriver>(options);
    if (!run) return 1;
    const long blocks = run->blocks;
    const long bytes = run->bytes;
    std::printf("%s: write blocks: %ld (%ld data bytes)\n", BENCH_SIM_PRODUCT, blocks, bytes);
    std::printf("host turnaround per block: median %.3f ms, p99 %.3f ms\n", run->medianUs / 1000.0,
                run->p99Us / 1000.0);

    if (paced) {
        // Each block: its command report and its data reports out, two status reports in.
        const long dataReports = bytes / BENCH_OUTPUT_PAYLOAD;
        const long reports = blocks * (1 + 2) + dataReports;
        const double floor = static_cast<double>(reports) * 0.001;
        const double elapsed = run->phase.elapsedSeconds;
        const double cpu = run->phase.cpuSeconds;
        std::printf("program phase: %.3f s elapsed, %ld reports, floor %.3f s: ratio %.4f "
                    "(goal <= 1.10)\n",
                    elapsed, reports, floor, elapsed / floor);
        std::printf("updater CPU during it: %.3f s, %.2f %% of wall time (goal <= 1 %%)\n", cpu,
                    100.0 * cpu / elapsed);
    }
    return 0;
}
