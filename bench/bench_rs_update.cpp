// A whole RS update of the demo package against the instrument simulator, with figures:
//   default   the host's turnaround per write block (the simulator's ack to the next frame's
//             first byte), median and p99 as the simulator measured them;
//   --paced   the simulator paces bytes like a 115200 8-O-1 wire: elapsed program phase over
//             the wire time of the same bytes, and this process's CPU time over wall time
//             during that phase. About a minute.
#include "bench_support.h"
#include "driver/rs_driver.h"
#include "job/job_exchange.h"
#include "link/serial_port.h"
#include "platform/resources.h"
#include "support/sim_process.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using fwup::bench::cpuSeconds;
using fwup::bench::field;

struct PhaseMark {
    Clock::time_point wall;
    double cpu = 0;
};

} // namespace

int main(int argc, char** argv) {
    using namespace fwup;
    const bool paced = argc > 1 && std::strcmp(argv[1], "--paced") == 0;

    test::SimProcess sim(paced ? std::vector<std::string>{"--pace"} : std::vector<std::string>{});
    if (sim.port().empty()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    UpdateJob job;
    PackageState package;
    Notices notices;
    DriverContext context{productResources(), {}, job, package, notices};
    RsDriver driver(context);
    std::string problem;
    const int index = driver.usePort(sim.port(), problem);
    JobExchange exchange(job, package, &driver);
    if (exchange.startJobThread(index) != 0 || exchange.waitConnected() != 0) {
        std::fprintf(stderr, "no instrument\n");
        return 1;
    }

    PhaseMark programStart, programEnd;
    std::uint8_t phase = 0;
    const std::optional<std::string> summary =
        bench::runUpdate(exchange, sim, [&](const JobProgress& progress) {
            if (progress.phase == phase) return;
            const PhaseMark now{Clock::now(), cpuSeconds()};
            if (progress.phase == job::program) programStart = now;
            if (phase == job::program) programEnd = now;
            phase = progress.phase;
        });
    if (!summary) return 1;
    bench::printBlocks(*summary, " (goal: median <= 0.3 ms)");

    if (paced) {
        // Each block: a request of 9 + 4 + n bytes, then the 1-byte acknowledgement, one after
        // the other on an 11-bit-per-byte wire.
        const long long blocks = field(*summary, "blocks programmed: (\\d+)");
        const long long bytes = field(*summary, "\\((\\d+) bytes");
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
