#include "instrument-sim/summary.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

namespace fwup::sim {

std::chrono::microseconds TurnaroundStats::percentile(unsigned percent) const {
    if (samples_.empty()) return {};
    std::vector<std::chrono::microseconds> sorted(samples_);
    std::sort(sorted.begin(), sorted.end());
    std::size_t rank = (sorted.size() * percent + 99) / 100; // ceil, 1-based
    rank = std::clamp<std::size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

std::string resultWord(const RsSession& session) {
    if (session.hungUp()) return "unplugged";
    if (session.stats().erases == 0) return "unchanged";
    const FlashModel& flash = session.flash();
    const bool sealed =
        flash.seal() == sealMarker && flash.wordAt(flash.lastWordAddress()) != 0xFFFFFFFF;
    return sealed ? "updated" : "incomplete";
}

std::string summaryText(const RsSession& session, const TurnaroundStats& turnaround) {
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
    const SessionStats& stats = session.stats();
    std::string text = "commands:";
    std::uint32_t other = 0;
    for (std::size_t code = 0; code < stats.commands.size(); ++code)
        other += stats.commands[code];
    for (const auto& [code, name] : names) {
        text += " " + std::string(name) + "=" + std::to_string(stats.commands[code]);
        other -= stats.commands[code];
    }
    text +=
        " other=" + std::to_string(other) + " bad-frames=" + std::to_string(stats.badFrames) + "\n";
    text += "blocks programmed: " + std::to_string(stats.blocksProgrammed) + " (" +
            std::to_string(stats.bytesProgrammed) + " bytes, " +
            std::to_string(stats.blocksRefused) + " refused)\n";
    text += "result: " + resultWord(session) + "\n";
    char seal[16];
    std::snprintf(seal, sizeof seal, "0x%08X", static_cast<unsigned>(session.flash().seal()));
    text += std::string("seal: ") + seal + "\n";
    text += std::string("started: ") + (stats.started ? "yes" : "no") + "\n";
    text += "turnaround: blocks=" + std::to_string(turnaround.count()) +
            " median=" + std::to_string(turnaround.median().count()) +
            " us p99=" + std::to_string(turnaround.p99().count()) + " us\n";
    for (const Fault& fault : session.faults().faults())
        text += "fault: " + fault.text + (fault.fired ? " fired\n" : " not fired\n");
    return text;
}

} // namespace fwup::sim
