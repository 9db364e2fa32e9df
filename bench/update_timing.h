#pragma once

// What the update benchmarks share: a whole update through the job exchange with its program
// phase timed, and the figures the simulator's summary holds.
#include "driver/transport_driver.h"
#include "job/job_exchange.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "support/sim_process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace fwup::bench {

inline double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The number the first group of `pattern` matches in the summary; -1 when none does.
inline long summaryField(const std::string& text, const char* pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::stol(m[1]) : -1;
}

struct ProgramPhase {
    int outcome = -1;          // of the whole update (0: updated)
    double elapsedSeconds = 0; // wall time of the program phase
    double cpuSeconds = 0;     // this process's CPU time during it
};

// Runs the chained update (erase, program, verify, finish) and times its program phase as the
// requester sees it change.
inline ProgramPhase timeProgramPhase(JobExchange& exchange) {
    using Clock = std::chrono::steady_clock;
    struct Mark {
        Clock::time_point wall;
        double cpu = 0;
    };
    JobProgress progress;
    Mark start, end;
    ProgramPhase phase;
    phase.outcome = exchange.startUpdate(&progress);
    std::uint8_t last = progress.phase;
    while (phase.outcome == 0 && progress.phase != 0) {
        phase.outcome = exchange.pollUpdate(&progress);
        if (progress.phase == last) continue;
        const Mark now{Clock::now(), cpuSeconds()};
        if (progress.phase == job::program) start = now;
        if (last == job::program) end = now;
        last = progress.phase;
    }
    phase.elapsedSeconds = std::chrono::duration<double>(end.wall - start.wall).count();
    phase.cpuSeconds = end.cpu - start.cpu;
    return phase;
}

// A whole update as a benchmark sees it: the program phase, and what the simulator counted.
struct UpdateRun {
    ProgramPhase phase;
    long blocks = -1;   // write blocks programmed
    long bytes = -1;    // their data bytes
    long medianUs = -1; // host turnaround per block
    long p99Us = -1;
    std::string summary; // the simulator's, for figures of a transport's own
};

// Starts the job thread, waits for the instrument, runs the update, sends the instrument back to
// its application and ends the job thread and the simulator. None (after saying why on standard
// error) when there was no instrument or the update failed.
inline std::optional<UpdateRun> runUpdate(JobExchange& exchange, test::SimProcess& sim) {
    if (exchange.startJobThread() != 0 || exchange.waitConnected() != 0) {
        std::fprintf(stderr, "no instrument\n");
        return std::nullopt;
    }
    UpdateRun run;
    run.phase = timeProgramPhase(exchange);
    exchange.runJobStep(job::startApplication);
    exchange.stopJobThread();
    sim.stop();
    const std::string summary = sim.summary();
    if (run.phase.outcome != 0) {
        std::fprintf(stderr, "update failed (outcome %d)\n%s", run.phase.outcome, summary.c_str());
        return std::nullopt;
    }
    run.blocks = summaryField(summary, "blocks programmed: (\\d+)");
    run.bytes = summaryField(summary, "\\((\\d+) bytes");
    run.medianUs = summaryField(summary, "median=(\\d+)");
    run.p99Us = summaryField(summary, "p99=(\\d+)");
    run.summary = summary;
    return run;
}

// A whole update of a USB instrument that the simulator plays with `simOptions` on its testbed,
// through a `Driver` of this program's product, which finds the instrument by itself. The program
// must see the testbed (sim::withUmockdevPreload).
template <class Driver>
std::optional<UpdateRun> runUsbUpdate(const std::vector<std::string>& simOptions) {
    test::SimProcess sim(simOptions);
    if (sim.testbed().empty()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return std::nullopt;
    }
    // Before any thread: the preload library reads it on every call.
    setenv("UMOCKDEV_DIR", sim.testbed().c_str(), 1);
    UpdateJob job;
    PackageState package;
    Notices notices;
    DriverContext context{productResources(), {}, job, package, notices};
    Driver driver(context);
    JobExchange exchange(job, package, &driver);
    return runUpdate(exchange, sim);
}

} // namespace fwup::bench
