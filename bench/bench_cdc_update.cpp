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
#include <ctime>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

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

long long field(const std::string& text, const char* pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::stoll(m[1]) : -1;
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
    JobProgress progress;
    samples.push_back(sample());
    int outcome = exchange.startUpdate(&progress);
    while (outcome == 0 && progress.phase != 0) {
        outcome = exchange.pollUpdate(&progress);
        samples.push_back(sample());
    }
    exchange.runJobStep(job::startApplication);
    exchange.stopJobThread();
    sim.stop();
    const std::string summary = sim.summary();
    if (outcome != 0) {
        std::fprintf(stderr, "update failed (outcome %d)\n%s", outcome, summary.c_str());
        return 1;
    }

    const long long median = field(summary, "median=(\\d+)");
    const long long p99 = field(summary, "p99=(\\d+)");
    const long long blocks = field(summary, "blocks programmed: (\\d+)");
    const long long bytes = field(summary, "\\((\\d+) bytes");
    std::printf("write blocks: %lld (%lld data bytes)\n", blocks, bytes);
    std::printf("host turnaround per block: median %.3f ms, p99 %.3f ms\n", median / 1000.0,
                p99 / 1000.0);

    if (paced) {
        const long long first = field(summary, "first-block-in=(\\d+)");
        const long long last = field(summary, "last-ack-out=(\\d+)");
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
