#pragma once

#include "job/job_exchange.h"
#include "support/sim_process.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

// What the update benchmarks share: this process's CPU time, and figures read off the
// simulator's summary.
namespace fwup::bench {

inline double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The first number `pattern` (with one group) finds in `text`; -1 when it finds none.
inline long long field(const std::string& text, const char* pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::stoll(m[1]) : -1;
}

// Runs the chained update of a connected instrument, calling `look(progress)` after every look
// at it; then starts the instrument's application and stops the job thread and the simulator.
// The simulator's summary, or none (after saying why) when the update failed.
template <typename Look>
std::optional<std::string> runUpdate(JobExchange& exchange, test::SimProcess& sim, Look look) {
    JobProgress progress;
    int outcome = exchange.startUpdate(&progress);
    look(progress);
    while (outcome == 0 && progress.phase != 0) {
        outcome = exchange.pollUpdate(&progress);
        look(progress);
    }
    exchange.runJobStep(job::startApplication);
    exchange.stopJobThread();
    sim.stop();
    std::string summary = sim.summary();
    if (outcome == 0) return summary;
    std::fprintf(stderr, "update failed (outcome %d)\n%s", outcome, summary.c_str());
    return std::nullopt;
}

// The write blocks and the host's turnaround per block, as the simulator counted them.
inline void printBlocks(const std::string& summary, const char* goal) {
    std::printf("write blocks: %lld (%lld data bytes)\n",
                field(summary, "blocks programmed: (\\d+)"), field(summary, "\\((\\d+) bytes"));
    std::printf("host turnaround per block: median %.3f ms, p99 %.3f ms%s\n",
                static_cast<double>(field(summary, "median=(\\d+)")) / 1000.0,
                static_cast<double>(field(summary, "p99=(\\d+)")) / 1000.0, goal);
}

} // namespace fwup::bench
