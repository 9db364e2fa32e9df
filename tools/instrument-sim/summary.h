#pragma once

#include "instrument-sim/hid_session.h"
#include "instrument-sim/rs_session.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fwup::sim {

// Host turnaround per write block: from the answer that lets the host go on to the first byte
// of the block it sends then (RS: the next request; CDC, which keeps one block ahead: the block
// after next). Percentiles by nearest rank.
class TurnaroundStats {
public:
    void add(std::chrono::microseconds sample) { samples_.push_back(sample); }
    std::size_t count() const { return samples_.size(); }
    std::chrono::microseconds median() const { return percentile(50); }
    std::chrono::microseconds p99() const { return percentile(99); }
    std::chrono::microseconds percentile(unsigned percent) const;

private:
    std::vector<std::chrono::microseconds> samples_;
};

// The programming as the instrument saw it, on the steady clock: each run of write blocks that
// follows an erase, from the first block taken in to the last programmed block's answer leaving.
// Any other request ends a run, and a block that no erase went before is in none (the one word
// an RS host writes again by itself after the verify, to seal what it programmed): benchmarks
// that compare hosts on one simulator, each erasing first, read one line per host's run.
class ProgramPhases {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // A write block request was taken in whole (through the line) at `at`.
    void blockIn(TimePoint at);
    // The answer that says a block was programmed left at `at`.
    void blockAnswered(TimePoint at);
    // Any request but a write block, by its command code: an erase (1 on every bootloader) lets
    // the next write block begin a run.
    void otherRequest(std::uint8_t command);
    // One line per run, "program: first-block-in=<us> us last-ack-out=<us> us" in microseconds
    // of the steady clock (last-ack-out 0: no block of the run was programmed).
    std::string text() const;
    // The runs' time together (a run with no programmed block counts nothing).
    std::chrono::microseconds total() const;

private:
    struct Phase {
        TimePoint firstIn;
        TimePoint lastOut;
    };
    std::vector<Phase> phases_;
    bool open_ = false;    // a run goes on
    bool erased_ = false;  // since the last run began
    bool counted_ = false; // the last block taken in is in a run
};

// What the instrument was busy with, as it counts it: off the bus while it restarts, and carrying
// out the erase, the programming (the runs of write blocks that ProgramPhases times), the
// checksums of the verify and the finish, each request from the moment it was taken in to the
// moment its answer left. Whatever else an update takes is the host's: its pauses and its waits.
class BusyTime {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The instrument left the bus at `left` and was back at `back`.
    void restarted(TimePoint left, TimePoint back);
    // A request by its command code (the same on every bootloader), taken in at `in` and
    // answered at `out`: an erase (1), a finish (3) or a checksum (5); others count nothing.
    void request(std::uint8_t command, TimePoint in, TimePoint out);
    // "busy: restarts=<us> erase=<us> program=<us> verify=<us> finish=<us> (us)", the program
    // time from `program`.
    std::string text(const ProgramPhases& program) const;

private:
    std::chrono::microseconds restarts_{};
    std::chrono::microseconds erase_{};
    std::chrono::microseconds verify_{};
    std::chrono::microseconds finish_{};
};

// What a summary reports about one session of any of the simulated bootloaders.
struct SessionFacts {
    const SessionStats& stats;
    const FaultPlan& faults;
    const FlashModel& flash;
    bool hungUp = false;
    bool sealed = false; // the flash holds a complete application, as this bootloader marks one
    // The commands counted by name, in order; the rest count as "other".
    std::span<const std::pair<std::uint8_t, std::string_view>> commandNames;
    std::string_view badUnits; // what a malformed request is ("frames", "reports")
};

// The facts of an RS session and of a HID session.
SessionFacts factsOf(const RsSession& session);
SessionFacts factsOf(const HidSession& session);

// How the run left the instrument, in a word or two: "unplugged" after an unplug fault, "power
// cut" after --cut-at; "updated" when it was erased in this run and now holds a complete
// application; "incomplete" when it was erased but does not; "unchanged" when it was never
// erased.
std::string resultWord(const SessionFacts& facts);
std::string resultWord(const RsSession& session);

// The run's summary: one "key: value" line each for commands, blocks, result, seal, start (yes
// when the application was told to start since the flash last changed), turnaround and faults.
std::string summaryText(const SessionFacts& facts, const TurnaroundStats& turnaround);
std::string summaryText(const RsSession& session, const TurnaroundStats& turnaround);

// Says "HELD <where>" on standard output at once: the instrument has stopped at this --hold-at.
// Whoever interrupts the updater there waits for that line. One printf: stdio keeps the line
// whole while other instruments' threads say theirs.
void announceHold(const Fault& hold);

// Writes the summary to `summaryPath` (standard error when empty) and, when `dumpPath` is given,
// the flash as FlashModel::dump gives it. 0, or 1 after saying what could not be written.
int writeResults(const std::string& summary, const std::string& summaryPath,
                 const FlashModel& flash, const std::string& dumpPath);

} // namespace fwup::sim
