#pragma once

// What the update benchmarks share: a whole update through the job exchange with its program
// phase timed, the figures the simulator's summary holds, and the pairs of runs of the paced
// benchmarks (the updater against the reference host on the same simulator).
#include "driver/transport_driver.h"
#include "host_time.h"
#include "job/job_exchange.h"
#include "link/device_directory.h"
#include "pair_ratio.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "support/sim_process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace fwup::bench {

// The number the first group of `pattern` matches in the summary; -1 when none does.
inline long summaryField(const std::string& text, const char* pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::stol(m[1]) : -1;
}

// Runs the chained update (erase, program, verify, finish) and times its program phase as the
// requester sees it change.
inline ProgramPhase timeProgramPhase(JobExchange& exchange) {
    JobProgress progress;
    TimeMark start, end;
    ProgramPhase phase;
    phase.outcome = exchange.startUpdate(&progress);
    std::uint8_t last = progress.phase;
    while (phase.outcome == 0 && progress.phase != 0) {
        phase.outcome = exchange.pollUpdate(&progress);
        if (progress.phase == last) continue;
        const TimeMark now = TimeMark::now();
        if (progress.phase == job::program) start = now;
        if (last == job::program) end = now;
        last = progress.phase;
    }
    phase.measure(start, end);
    return phase;
}

// Starts the job thread, waits for the instrument, runs the update and ends the job thread; with
// `startApplication`, sends the instrument back to its application first. None (after saying why
// on standard error) when there was no instrument or the update failed.
inline std::optional<ProgramPhase> updateThrough(JobExchange& exchange, bool startApplication) {
    if (exchange.startJobThread() != 0 || exchange.waitConnected() != 0) {
        exchange.stopJobThread();
        std::fprintf(stderr, "no instrument\n");
        return std::nullopt;
    }
    const ProgramPhase phase = timeProgramPhase(exchange);
    if (startApplication) exchange.runJobStep(job::startApplication);
    exchange.stopJobThread();
    if (phase.outcome != 0) {
        std::fprintf(stderr, "update failed (outcome %d)\n", phase.outcome);
        return std::nullopt;
    }
    return phase;
}

// A whole update by a `Driver` of this program's product, made for it: `prepare` gets the driver
// before its job thread starts (to give it a port) and says whether it can go on.
template <class Driver, class Prepare>
std::optional<ProgramPhase> driverUpdate(bool startApplication, Prepare prepare,
                                         ProtocolTrace* trace = nullptr) {
    UpdateJob job;
    PackageState package;
    Notices notices;
    DeviceDirectory devices;
    DriverContext context{productResources(), {}, job, package, notices, devices, trace};
    Driver driver(context);
    if (!prepare(driver)) return std::nullopt;
    JobExchange exchange(job, package, &driver);
    return updateThrough(exchange, startApplication);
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

// One whole update by a `Driver` against `sim`, ending with the start of the instrument's
// application, then the simulator's figures. None (after saying why on standard error) when
// there was no instrument or the update failed.
template <class Driver, class Prepare>
std::optional<UpdateRun> runUpdate(test::SimProcess& sim, Prepare prepare,
                                   ProtocolTrace* trace = nullptr) {
    const std::optional<ProgramPhase> phase = driverUpdate<Driver>(true, prepare, trace);
    sim.stop();
    const std::string summary = sim.summary();
    if (!phase) {
        std::fprintf(stderr, "%s", summary.c_str());
        return std::nullopt;
    }
    UpdateRun run;
    run.phase = *phase;
    run.blocks = summaryField(summary, "blocks programmed: (\\d+)");
    run.bytes = summaryField(summary, "\\((\\d+) bytes");
    run.medianUs = summaryField(summary, "median=(\\d+)");
    run.p99Us = summaryField(summary, "p99=(\\d+)");
    run.summary = summary;
    return run;
}

// The figures of an update that was not paced: the blocks, and the host's turnaround per block as
// the simulator measured it (with its goal, if any).
inline void printTurnaround(const UpdateRun& run, const char* goal = "") {
    std::printf("write blocks: %ld (%ld data bytes)\n", run.blocks, run.bytes);
    std::printf("host turnaround per block: median %.3f ms, p99 %.3f ms%s\n",
                static_cast<double>(run.medianUs) / 1000.0, static_cast<double>(run.p99Us) / 1000.0,
                goal);
}

// The simulator playing a USB instrument with `simOptions` on its testbed, which this program
// then sees (it must run under umockdev's preload library: sim::withUmockdevPreload). None (after
// saying so) when it did not start.
inline std::unique_ptr<test::SimProcess>
startUsbSimulator(const std::vector<std::string>& options) {
    auto sim = std::make_unique<test::SimProcess>(options);
    if (sim->testbed().empty()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return nullptr;
    }
    // Before any thread: the preload library reads it on every call.
    setenv("UMOCKDEV_DIR", sim->testbed().c_str(), 1);
    return sim;
}

// The machine's load average over 1, 5 and 15 minutes, as /proc/loadavg gives it.
inline std::string loadAverage() {
    double one = 0, five = 0, fifteen = 0;
    std::FILE* file = std::fopen("/proc/loadavg", "r");
    const bool read = file && std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen) == 3;
    if (file) std::fclose(file);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    return read ? text : "unknown";
}

// The runs of a paced benchmark: the reference host and the updater one after the other against
// the same simulator, pairCount pairs.
inline constexpr int pairCount = 5;

struct PairedRuns {
    std::vector<double> reference; // program phases as the instrument saw them, in seconds
    std::vector<double> updater;
    // As each host saw its program phase (the updater: as its requester saw the phase change).
    std::vector<ProgramPhase> referenceAsTimed;
    std::vector<ProgramPhase> updaterAsTimed;
    std::string loadAtStart; // loadAverage()
};

using HostRun = std::function<std::optional<ProgramPhase>()>;

// Runs `reference` and `updater` (each: its program phase, none when it failed) pairCount times
// each, one pair after the other, the order alternating (updaterRuns), then stops the simulator
// and takes each run's program phase from its summary. None (after saying why) when a run failed
// or the summary does not hold one phase per run.
inline std::optional<PairedRuns> runPairs(test::SimProcess& sim, const HostRun& reference,
                                          const HostRun& updater) {
    PairedRuns runs;
    runs.loadAtStart = loadAverage();
    std::vector<bool> order;
    for (int pair = 0; pair < pairCount; ++pair)
        for (int run = 0; run < 2; ++run) {
            const bool byUpdater = updaterRuns(pair, run);
            const std::optional<ProgramPhase> phase = byUpdater ? updater() : reference();
            if (!phase) return std::nullopt;
            (byUpdater ? runs.updaterAsTimed : runs.referenceAsTimed).push_back(*phase);
            order.push_back(byUpdater);
        }
    sim.stop();
    const std::string summary = sim.summary();
    const std::optional<std::vector<double>> phases = programPhases(summary);
    if (!phases || phases->size() != order.size()) {
        std::fprintf(stderr, "the simulator did not report one program phase per run\n%s",
                     summary.c_str());
        return std::nullopt;
    }
    for (std::size_t i = 0; i < order.size(); ++i)
        (order[i] ? runs.updater : runs.reference).push_back((*phases)[i]);
    return runs;
}

// The figures of a paced benchmark: the pairs' ratio of program phases (the benchmark's figure),
// each host's phase over `floorSeconds` (what the phase would take with no host time at all),
// each host's CPU share during its program phases, and the load average.
inline void printPairs(const PairedRuns& runs, double floorSeconds, const char* goal) {
    const Spread ratio =
        spreadOf(pairRatios(runs.updater, runs.reference).value_or(std::vector<double>{}));
    std::printf("program phase, updater over reference host: median %.4f, spread %.4f to %.4f "
                "over %zu pairs (goal <= %s)\n",
                ratio.median, ratio.low, ratio.high, ratio.count, goal);
    const auto overFloor = [&](const std::vector<double>& phases) {
        std::vector<double> ratios;
        for (const double phase : phases)
            ratios.push_back(phase / floorSeconds);
        return spreadOf(ratios);
    };
    const Spread updater = overFloor(runs.updater);
    const Spread reference = overFloor(runs.reference);
    std::printf("program phase over its floor of %.3f s: updater median %.4f (%.4f to %.4f), "
                "reference host median %.4f (%.4f to %.4f)\n",
                floorSeconds, updater.median, updater.low, updater.high, reference.median,
                reference.low, reference.high);
    const auto cpuShare = [](const std::vector<ProgramPhase>& phases) {
        double cpu = 0;
        double elapsed = 0;
        for (const ProgramPhase& phase : phases) {
            cpu += phase.cpuSeconds;
            elapsed += phase.elapsedSeconds;
        }
        return elapsed > 0 ? 100.0 * cpu / elapsed : 0.0;
    };
    std::printf("CPU time over wall time during the program phases: updater %.2f %% (goal <= 1 "
                "%%), reference host %.2f %%\n",
                cpuShare(runs.updaterAsTimed), cpuShare(runs.referenceAsTimed));
    std::printf("load average (1, 5, 15 min): %s at the start, %s at the end\n",
                runs.loadAtStart.c_str(), loadAverage().c_str());
}

} // namespace fwup::bench
