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
