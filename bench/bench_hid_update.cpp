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
#include "job/job_exchange.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "support/sim_process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* preload = "libumockdev-preload.so.0";

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct PhaseMark {
    Clock::time_point wall;
    double cpu = 0;
};

long field(const std::string& text, const char* pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::stol(m[1]) : -1;
}

} // namespace

int main(int argc, char** argv) {
    using namespace fwup;
    const char* loaded = std::getenv("LD_PRELOAD");
    if (loaded == nullptr || std::strstr(loaded, preload) == nullptr) {
        setenv("LD_PRELOAD", preload, 1);
        execv("/proc/self/exe", argv);
        std::perror("cannot start again with umockdev's preload library");
        return 1;
    }
    const bool paced = argc > 1 && std::strcmp(argv[1], "--paced") == 0;

    std::vector<std::string> options{"hid", "--product", BENCH_SIM_PRODUCT, "--no-decoys"};
    if (paced) options.push_back("--pace");
    test::SimProcess sim(options);
    if (sim.testbed().empty()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    setenv("UMOCKDEV_DIR", sim.testbed().c_str(), 1);

    UpdateJob job;
    PackageState package;
    Notices notices;
    DriverContext context{productResources(), {}, job, package, notices};
    HidDriver driver(context);
    JobExchange exchange(job, package, &driver);
    const int index = parseSettingNumber(productResources().string(408).value_or("")).value_or(-1);
    if (exchange.startJobThread(index) != 0 || exchange.waitConnected() != 0) {
        std::fprintf(stderr, "no instrument\n");
        return 1;
    }

    JobProgress progress;
    PhaseMark programStart, programEnd;
    int outcome = exchange.startUpdate(&progress);
    std::uint8_t phase = progress.phase;
    while (outcome == 0 && progress.phase != 0) {
        outcome = exchange.pollUpdate(&progress);
        if (progress.phase == phase) continue;
        const PhaseMark now{Clock::now(), cpuSeconds()};
        if (progress.phase == job::program) programStart = now;
        if (phase == job::program) programEnd = now;
        phase = progress.phase;
    }
    exchange.runJobStep(job::startApplication);
    exchange.stopJobThread();
    sim.stop();
    const std::string summary = sim.summary();
    if (outcome != 0) {
        std::fprintf(stderr, "update failed (outcome %d)\n%s", outcome, summary.c_str());
        return 1;
    }

    const long median = field(summary, "median=(\\d+)");
    const long p99 = field(summary, "p99=(\\d+)");
    const long blocks = field(summary, "blocks programmed: (\\d+)");
    const long bytes = field(summary, "\\((\\d+) bytes");
    std::printf("%s: write blocks: %ld (%ld data bytes)\n", BENCH_SIM_PRODUCT, blocks, bytes);
    std::printf("host turnaround per block: median %.3f ms, p99 %.3f ms\n", median / 1000.0,
                p99 / 1000.0);

    if (paced) {
        // Each block: its command report and its data reports out, two status reports in.
        const long dataReports = bytes / BENCH_OUTPUT_PAYLOAD;
        const long reports = blocks * (1 + 2) + dataReports;
        const double floor = static_cast<double>(reports) * 0.001;
        const double elapsed =
            std::chrono::duration<double>(programEnd.wall - programStart.wall).count();
        const double cpu = programEnd.cpu - programStart.cpu;
        std::printf("program phase: %.3f s elapsed, %ld reports, floor %.3f s: ratio %.4f "
                    "(goal <= 1.10)\n",
                    elapsed, reports, floor, elapsed / floor);
        std::printf("updater CPU during it: %.3f s, %.2f %% of wall time (goal <= 1 %%)\n", cpu,
                    100.0 * cpu / elapsed);
    }
    return 0;
}
