#pragma once

#include "instrument-sim/rs_session.h"

#include <chrono>
#include <string>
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

// One word for how the run left the instrument: "unplugged" after an unplug fault; "updated"
// when it was erased in this run and now holds a sealed application; "incomplete" when it was
// erased but is not sealed; "unchanged" when it was never erased.
std::string resultWord(const RsSession& session);

// The run's summary: one "key: value" line each for commands, blocks, result, seal, start,
// turnaround and faults.
std::string summaryText(const RsSession& session, const TurnaroundStats& turnaround);

// What a run leaves: the summary in `summaryPath` (standard error when empty) and, when
// `dumpPath` is given, the flash there. False (after saying so) when a file cannot be written.
bool writeRunRecord(const std::string& summary, const std::string& summaryPath,
                    const FlashModel& flash, const std::string& dumpPath);

} // namespace fwup::sim
