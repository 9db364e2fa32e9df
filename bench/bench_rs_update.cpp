// A whole RS update of the demo package against the instrument simulator, with figures:
//   default   the host's turnaround per write block (the simulator's ack to the next frame's
//             first byte), median and p99 as the simulator measured them;
//   --paced   the simulator paces bytes like a 115200 8-O-1 wire: elapsed program phase over
//             the wire time of the same bytes, and this process's CPU time over wall time
//             during that phase. About a minute.
//   --trace FILE  the same with the protocol trace written to FILE, to compare with a run
//             without (the trace's goal: at most 1 % slower when paced).
#include "driver/rs_driver.h"
#include "job/job_exchange.h"
#include "link/serial_port.h"
#include "platform/resources.h"
#include "support/sim_process.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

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
    bool paced = false;
    const char* tracePath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--paced") == 0)
            paced = true;
        else if (std::strcmp(argv[i], "--trace") == 0 && i + 1 < argc)
            tracePath = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_rs_update [--paced] [--trace FILE]\n");
            return 2;
        }
    }
    std::unique_ptr<ProtocolTrace> trace;
    if (tracePath) {
        std::string problem;
        trace = openTraceFile(tracePath, problem);
        if (!trace) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            return 1;
        }
    }

    test::SimProcess sim(paced ? std::vector<std::string>{"--pace"} : std::vector<std::string>{});
    if (sim.port().empty()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    UpdateJob job;
    PackageState package;
    Notices notices;
    DriverContext context{productResources(), {}, job, package, notices, trace.get()};
    RsDriver driver(context);
    std::string problem;
    const int index = driver.usePort(sim.port(), problem);
    JobExchange exchange(job, package, &driver);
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
    std::printf("write blocks: %ld (%ld data bytes)\n", blocks, bytes);
    std::printf("host turnaround per block: median %.3f ms, p99 %.3f ms (goal: median <= 0.3 ms)\n",
                median / 1000.0, p99 / 1000.0);

    if (paced) {
        // Each block: a request of 9 + 4 + n bytes, then the 1-byte acknowledgement, one after
        // the other on an 11-bit-per-byte wire.
        const double wire = static_cast<double>(blocks * (9 + 4 + 1) + bytes) * 11.0 / 115200.0;
        const double elapsed =
            std::chrono::duration<double>(programEnd.wall - programStart.wall).count();
        const double cpu = programEnd.cpu - programStart.cpu;
        std::printf(
            "program phase: %.3f s elapsed, %.3f s on the wire: ratio %.4f (goal <= 1.01)\n",
            elapsed, wire, elapsed / wire);
        std::printf("updater CPU during it: %.3f s, %.2f %% of wall time (goal <= 1 %%)\n", cpu,
                    100.0 * cpu / elapsed);
    }
    return 0;
}
