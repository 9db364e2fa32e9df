// A whole RS update of the demo package against the instrument simulator, with figures:
//   default   the host's turnaround per write block (the simulator's ack to the next frame's
//             first byte), median and p99 as the simulator measured them;
//   --paced   the simulator paces bytes like a 115200 8-O-1 wire. The reference host
//             (reference_host.h) and the updater's driver program the package one after the
//             other, five pairs, and the figure is the ratio of their program phases as the
//             instrument saw them (first block in to last acknowledgement out); then each phase
//             over the wire time of the same bytes, and this process's CPU time over wall time
//             during the updater's program phases. About ten minutes.
//   --trace FILE  the updater writes its protocol trace to FILE meanwhile: its cost shows in the
//             ratio (the trace's goal: at most 1 % slower when paced).
#include "driver/rs_driver.h"
#include "reference_host.h"
#include "update_timing.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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
    const auto onSimulatorPort = [&](RsDriver& driver) {
        std::string problem;
        return driver.usePort(sim.port(), problem);
    };

    if (!paced) {
        const std::optional<bench::UpdateRun> run =
            bench::runUpdate<RsDriver>(sim, onSimulatorPort, trace.get());
        if (!run) return 1;
        bench::printTurnaround(*run, " (goal: median <= 0.3 ms)");
        return 0;
    }

    const auto blocks = bench::packageBlocks(BootloaderCommands::blockData, false);
    if (!blocks) return 1;
    const auto runs = bench::runPairs(
        sim, [&] { return bench::programOverSerial(sim.port(), *blocks, 0); },
        [&] { return bench::driverUpdate<RsDriver>(false, onSimulatorPort, trace.get()); });
    if (!runs) return 1;
    // Each block: a request of 9 + 4 + n bytes, then the 1-byte acknowledgement, one after the
    // other on an 11-bit-per-byte wire; the phase begins once the first request is through.
    std::size_t bytes = 0;
    for (const bench::WriteBlock& block : *blocks)
        bytes += 9 + 4 + block.data.size() + 1;
    bytes -= 9 + 4 + blocks->front().data.size();
    std::printf("write blocks: %zu a run\n", blocks->size());
    bench::printPairs(*runs, static_cast<double>(bytes) * 11.0 / 115200.0, "1.01");
    return 0;
}
