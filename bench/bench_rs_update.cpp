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
#include "update_timing.h"

#include <cstdio>
#include <cstring>
#include <string>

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
    driver.usePort(sim.port(), problem);
    JobExchange exchange(job, package, &driver);
    const std::optional<bench::UpdateRun> run = bench::runUpdate(exchange, sim);
    if (!run) return 1;
    const long blocks = run->blocks;
    const long bytes = run->bytes;
    std::printf("write blocks: %ld (%ld data bytes)\n", blocks, bytes);
    std::printf("host turnaround per block: median %.3f ms, p99 %.3f ms (goal: median <= 0.3 ms)\n",
                run->medianUs / 1000.0, run->p99Us / 1000.0);

    if (paced) {
        // Each block: a request of 9 + 4 + n bytes, then the 1-byte acknowledgement, one after
        // the other on an 11-bit-per-byte wire.
        const double wire = static_cast<double>(blocks * (9 + 4 + 1) + bytes) * 11.0 / 115200.0;
        const double elapsed = run->phase.elapsedSeconds;
        const double cpu = run->phase.cpuSeconds;
        std::printf(
            "program phase: %.3f s elapsed, %.3f s on the wire: ratio %.4f (goal <= 1.01)\n",
            elapsed, wire, elapsed / wire);
        std::printf("updater CPU during it: %.3f s, %.2f %% of wall time (goal <= 1 %%)\n", cpu,
                    100.0 * cpu / elapsed);
    }
    return 0;
}
