// A whole CDC update of the TARVO Dosemeter demo package against the simulated instrument on its
// testbed of faked USB devices, with figures:
//   default   the host's turnaround per write block (the answer to block n leaving to the first
//             byte of block n + 2, which that answer lets go: the host keeps one block ahead),
//             median and p99 as the simulator measured them;
//   --paced   the simulator carries bytes at USB full speed (1 MB/s) and takes 1 ms of flash time
//             for every write block: the program phase as the instrument saw it (first block in to
//             last acknowledgement out) over the flash time of the same blocks, which a pipeline
//             one block deep should hide the host behind; and this process's CPU time over wall
//             time during that phase.
// The driver runs in this process, which sees the testbed through umockdev's preload library: the
// program starts itself again with it when it is not there yet.
#include "bench_support.h"
#include "driver/cdc_driver.h"
#include "job/job_exchange.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "support/sim_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using fwup::bench::cpuSeconds;
using fwup::bench::field;

// When the update's requester looked (it wakes for every percent of progress), on the steady
// clock in microseconds, and the CPU time used so far.
struct Sample {
    long long atUs;
    double cpu;
};

Sample sample() {
    const double cpu = cpuSeconds();
    const auto at =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch());
    return {at.count(), cpu};
}

bool preloaded() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

} // namespace

int main(int argc, char** argv) {
    using namespace fwup;
    if (!preloaded()) {
        setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
        execv("/proc/self/exe", argv);
        std::perror("bench_cdc_update: cannot start itself with umockdev's preload library");
        return 1;
    }
    const bool paced = argc > 1 && std::strcmp(argv[1], "--paced") == 0;

    // The instrument waits in its bootloader: the switch from its application is not measured.
    std::vector<std::string> options{"cdc", "--bootloader"};
    if (paced) options.push_back("--pace");
    test::SimProcess sim(options);
    if (sim.testbed().empty()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    // Before any thread: the preload library reads it on every call.
    setenv("UMOCKDEV_DIR", sim.testbed().c_str(), 1);

    UpdateJob job;
    PackageState package;
    Notices notices;
    DriverContext context{productResources(), {}, job, package, notices};
    CdcDriver driver(context);
    JobExchange exchange(job, package, &driver);
    const int index = scanInteger(productResources().string(408).value_or("")).value_or(-1);
    if (exchange.startJobThread(index) != 0 || exchange.waitConnected() != 0) {
        std::fprintf(stderr, "no instrument\n");
        return 1;
    }

    std::vector<Sample> samples;
    samples.reserve(1000);
    samples.push_back(sample());
    const std::optional<std::string> summary =
        bench::runUpdate(exchange, sim, [&](const JobProgress&) { samples.push_back(sample()); });
    if (!summary) return 1;
    bench::printBlocks(*summary, "");

    if (paced) {
        const long long blocks = field(*summary, "blocks programmed: (\\d+)");
        const long long first = field(*summary, "first-block-in=(\\d+)");
        const long long last = field(*summary, "last-ack-out=(\\d+)");
        const double phase = static_cast<double>(last - first) * 1e-6;
        const double flash = static_cast<double>(blocks) * 1e-3; // 1 ms a block
        // The requester's looks that bracket the phase: the CPU used between them.
        const auto afterIt = std::find_if(samples.begin(), samples.end(),
                                          [&](const Sample& s) { return s.atUs >= last; });
        const auto beforeIt = std::find_if(samples.rbegin(), samples.rend(),
                                           [&](const Sample& s) { return s.atUs <= first; });
        const Sample* before = beforeIt == samples.rend() ? &samples.front() : &*beforeIt;
        const Sample* after = afterIt == samples.end() ? &samples.back() : &*afterIt;
        const double wall = static_cast<double>(after->atUs - before->atUs) * 1e-6;
        const double cpu = after->cpu - before->cpu;
        std::printf("program phase: %.3f s as the instrument saw it, %.3f s of flash writing: "
                    "ratio %.4f (goal <= 1.05)\n",
                    phase, flash, phase / flash);
        std::printf("updater CPU during it: %.4f s over %.3f s, %.2f %% (goal <= 1 %%)\n", cpu,
                    wall, 100.0 * cpu / wall);
    }
    return 0;
}
