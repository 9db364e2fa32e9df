#pragma once

// A host's program phase as the host itself saw it: the wall time and this process's CPU time,
// for the updater's driver and the reference host alike.
#include <chrono>
#include <ctime>

namespace fwup::bench {

inline double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A moment of the run: the steady clock and the CPU time spent so far.
struct TimeMark {
    std::chrono::steady_clock::time_point wall;
    double cpu = 0;

    static TimeMark now() { return {std::chrono::steady_clock::now(), cpuSeconds()}; }
};

struct ProgramPhase {
    int outcome = -1;          // of the whole update or run (0: programmed)
    double elapsedSeconds = 0; // wall time of the program phase
    double cpuSeconds = 0;     // this process's CPU time during it

    void measure(const TimeMark& start, const TimeMark& end) {
        elapsedSeconds = std::chrono::duration<double>(end.wall - start.wall).count();
        cpuSeconds = end.cpu - start.cpu;
    }
};

} // namespace fwup::bench
