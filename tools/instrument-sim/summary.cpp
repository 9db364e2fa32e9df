/*
 * Turns what a simulated session recorded into a run's summary lines and writes them out.
 * ProgramPhases is fed blockIn, blockAnswered and otherRequest as requests arrive, and BusyTime
 * takes its program time from it. factsOf puts an RS or HID session into one SessionFacts, so that
 * resultWord and summaryText serve both. writeResults sends the summary to a file or to standard
 * error and can dump the flash.
 */
#include "instrument-sim/summary.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <utility>

namespace fwup::sim {

std::chrono::microseconds TurnaroundStats::percentile(unsigned percent) const {
    if (samples_.empty()) return {};
    std::vector<std::chrono::microseconds> sorted(samples_);
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank: with 10 samples, p99 gives (990 + 99) / 100 = 10, the largest, and the median
    // gives (500 + 99) / 100 = 5, the fifth; percent 0 gives rank 0, which the clamp raises to 1.
    std::size_t rank = (sorted.size() * percent + 99) / 100; // ceil, 1-based
    rank = std::clamp<std::size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

void ProgramPhases::blockIn(TimePoint at) {
    // A block opens a run only when none is open and an erase came since the last run began, so
    // erase, block, block, checksum, block yields one run of two blocks and leaves the last block
    // out.
    if (!open_ && erased_) {
        phases_.push_back({at, {}});
        open_ = true;
        erased_ = false;
    }
    // This tells blockAnswered whether this block's answer extends the current run.
    counted_ = open_;
}

void ProgramPhases::blockAnswered(TimePoint at) {
    if (counted_) phases_.back().lastOut = at;
}

void ProgramPhases::otherRequest(std::uint8_t command) {
    open_ = false;
    if (command == 1) erased_ = true;
}

std::string ProgramPhases::text() const {
    const auto us = [](TimePoint t) {
        return std::to_string(
            std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
    };
    std::string text;
    for (const Phase& phase : phases_)
        text += "program: first-block-in=" + us(phase.firstIn) +
                " us last-ack-out=" + us(phase.lastOut) + " us\n";
    return text;
}

// A run whose lastOut was never set, or is not after firstIn, adds nothing.
std::chrono::microseconds ProgramPhases::total() const {
    std::chrono::microseconds sum{};
    for (const Phase& phase : phases_)
        if (phase.lastOut > phase.firstIn)
            sum += std::chrono::duration_cast<std::chrono::microseconds>(phase.lastOut -
                                                                         phase.firstIn);
    return sum;
}

namespace {
// Gives zero rather than a negative span when `to` is not after `from`.
std::chrono::microseconds between(BusyTime::TimePoint from, BusyTime::TimePoint to) {
    return to > from ? std::chrono::duration_cast<std::chrono::microseconds>(to - from)
                     : std::chrono::microseconds{};
}
} // namespace

void BusyTime::restarted(TimePoint left, TimePoint back) {
    restarts_ += between(left, back);
}

void BusyTime::request(std::uint8_t command, TimePoint in, TimePoint out) {
    // Write blocks (2) are not counted here; their time comes from ProgramPhases in text().
    switch (command) {
    case 1:
        erase_ += between(in, out);
        break;
    case 3:
        finish_ += between(in, out);
        break;
    case 5:
        verify_ += between(in, out);
        break;
    default:
        break;
    }
}

std::string BusyTime::text(const ProgramPhases& program) const {
    return "busy: restarts=" + std::to_string(restarts_.count()) +
           " erase=" + std::to_string(erase_.count()) +
           " program=" + std::to_string(program.total().count()) +
           " verify=" + std::to_string(verify_.count()) +
           " finish=" + std::to_string(finish_.count()) + " (us)\n";
}

// Code 6 has no name here, so its requests fall under "other" in summaryText.
SessionFacts factsOf(const RsSession& session) {
    static constexpr std::array<std::pair<std::uint8_t, std::string_view>, 8> names{{
        {0, "identify"},
        {1, "erase"},
        {2, "write"},
        {3, "finish"},
        {4, "blank"},
        {5, "checksum"},
        {7, "start"},
        {8, "read"},
    }};
    const FlashModel& flash = session.flash();
    return {session.stats(), session.faults(), flash, session.hungUp(), flash.sealed(),
            names,           "frames"};
}

// The HID table swaps read (8) for the family query, and the sealed flag comes from the session
// itself rather than from the flash model.
SessionFacts factsOf(const HidSession& session) {
    static constexpr std::array<std::pair<std::uint8_t, std::string_view>, 8> names{{
        {0, "identify"},
        {1, "erase"},
        {2, "write"},
        {3, "finish"},
        {4, "blank"},
        {5, "checksum"},
        {7, "start"},
        {hid::familyQuery, "family"},
    }};
    return {session.stats(), session.faults(), session.flash(), session.hungUp(), session.sealed(),
            names,           "reports"};
}

std::string resultWord(const SessionFacts& facts) {
    if (facts.hungUp) {
        const auto& faults = facts.faults.faults();
        // A hang-up takes precedence over every other result; it counts as a power cut only when a
        // power-cut fault actually fired.
        const bool cut = std::any_of(faults.begin(), faults.end(), [](const Fault& f) {
            return f.kind == FaultKind::powerCut && f.fired;
        });
        return cut ? "power cut" : "unplugged";
    }
    // No erase means "unchanged" even if the flash is sealed from before.
    if (facts.stats.erases == 0) return "unchanged";
    return facts.sealed ? "updated" : "incomplete";
}

std::string resultWord(const RsSession& session) {
    return resultWord(factsOf(session));
}

std::string summaryText(const SessionFacts& facts, const TurnaroundStats& turnaround) {
    const SessionStats& stats = facts.stats;
    std::string text = "commands:";
    std::uint32_t other = 0;
    // other starts as the total over every command code and loses each named code's count, leaving
    // the unnamed ones: 9 requests of which 7 are named leave other=2.
    for (std::size_t code = 0; code < stats.commands.size(); ++code)
        other += stats.commands[code];
    for (const auto& [code, name] : facts.commandNames) {
        text += " " + std::string(name) + "=" + std::to_string(stats.commands[code]);
        other -= stats.commands[code];
    }
    text += " other=" + std::to_string(other) + " bad-" + std::string(facts.badUnits) + "=" +
            std::to_string(stats.badFrames) + "\n";
    text += "blocks programmed: " + std::to_string(stats.blocksProgrammed) + " (" +
            std::to_string(stats.bytesProgrammed) + " bytes, " +
            std::to_string(stats.blocksRefused) + " refused)\n";
    text += "result: " + resultWord(facts) + "\n";
    char seal[16];
    // Sixteen bytes hold "0x", eight hex digits and the terminator.
    std::snprintf(seal, sizeof seal, "0x%08X", static_cast<unsigned>(facts.flash.seal()));
    text += std::string("seal: ") + seal + "\n";
    text += std::string("started: ") + (stats.started ? "yes" : "no") + "\n";
    text += "turnaround: blocks=" + std::to_string(turnaround.count()) +
            " median=" + std::to_string(turnaround.median().count()) +
            " us p99=" + std::to_string(turnaround.p99().count()) + " us\n";
    for (const Fault& fault : facts.faults.faults())
        text += "fault: " + fault.text + (fault.fired ? " fired\n" : " not fired\n");
    return text;
}

std::string summaryText(const RsSession& session, const TurnaroundStats& turnaround) {
    return summaryText(factsOf(session), turnaround);
}

// With no space in the text, find gives npos and npos + 1 wraps to 0, so the whole text is
// printed.
void announceHold(const Fault& hold) {
    // Its text is "--hold-at <where>".
    std::printf("HELD %s\n", hold.text.substr(hold.text.find(' ') + 1).c_str());
    std::fflush(stdout);
}

namespace {

bool writeFile(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // The stream's state after flush also reflects a failed open or write, so one test covers all
    // three.
    return static_cast<bool>(out.flush());
}

} // namespace

int writeResults(const std::string& summary, const std::string& summaryPath,
                 const FlashModel& flash, const std::string& dumpPath) {
    // Both outputs are attempted even if the summary fails; status is 1 if either write failed.
    int status = 0;
    if (summaryPath.empty()) {
        std::fputs(summary.c_str(), stderr);
    } else if (!writeFile(summaryPath, summary.data(), summary.size())) {
        std::fprintf(stderr, "instrument-sim: cannot write %s\n", summaryPath.c_str());
        status = 1;
    }
    if (!dumpPath.empty()) {
        const std::vector<std::uint8_t> image = flash.dump();
        if (!writeFile(dumpPath, image.data(), image.size())) {
            std::fprintf(stderr, "instrument-sim: cannot write %s\n", dumpPath.c_str());
            status = 1;
        }
    }
    return status;
}

} // namespace fwup::sim
