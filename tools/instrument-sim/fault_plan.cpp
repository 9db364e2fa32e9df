/*
 * Parses fault and stop options into a list of Fault records and, as requests arrive, finds the
 * fault that applies to each. add splits a word as KIND=STATUS@WHERE, allowing a status only on
 * error and a place only on kinds that take one. addStop records --cut-at and --hold-at places.
 * take walks faults_ in the order added and fires the first one of the kind whose place hits the
 * request. hits resolves middle and last either by the count from setExpectedBlocks or by
 * addresses in region0_.
 */
#include "instrument-sim/fault_plan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace fwup::sim {
namespace {

constexpr std::array<std::pair<std::string_view, FaultKind>, 7> kinds{{
    {"lost", FaultKind::lost},
    {"corrupt", FaultKind::corrupt},
    {"silence", FaultKind::silence},
    {"error", FaultKind::error},
    {"locked", FaultKind::locked},
    {"checksum", FaultKind::checksum},
    {"unplug", FaultKind::unplug},
}};

// Command bytes by name: checksum and verify both map to 5. write (2) is treated by add as the
// default block place, not as a command place.
constexpr std::array<std::pair<std::string_view, std::uint8_t>, 10> commands{{
    {"identify", 0},
    {"erase", 1},
    {"write", 2},
    {"finish", 3},
    {"blank", 4},
    {"checksum", 5},
    {"verify", 5},
    {"start", 7},
    {"read", 8},
    {"family", 0x80},
}};

// Where --cut-at and --hold-at stop the instrument, by the request that is the place.
constexpr std::array<std::pair<std::string_view, std::uint8_t>, 3> stopCommands{{
    {"erase", 1},
    {"verify", 5},
    {"finish", 3},
}};

// Accepts only a whole unsigned decimal that fits 32 bits, so "", "12x" and "-1" all fail.
bool parseNumber(std::string_view text, std::uint32_t& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

} // namespace

std::string_view FaultPlan::kindName(FaultKind kind) {
    // The two stop kinds are not in kinds and take their option's name instead.
    if (kind == FaultKind::powerCut) return "cut-at";
    if (kind == FaultKind::hold) return "hold-at";
    for (const auto& [name, k] : kinds)
        if (k == kind) return name;
    return "?";
}

std::string FaultPlan::addStop(FaultKind kind, std::string_view where) {
    Fault fault;
    fault.kind = kind;
    // The text is spelled as the option would be written, for example "--cut-at block:3".
    fault.text = "--" + std::string(kindName(kind)) + " " + std::string(where);
    const auto command = std::find_if(stopCommands.begin(), stopCommands.end(),
                                      [where](const auto& entry) { return entry.first == where; });
    if (command != stopCommands.end()) {
        fault.place = FaultPlace::command;
        fault.command = command->second;
    } else if (!where.starts_with("block:") || !parseNumber(where.substr(6), fault.block) ||
               fault.block == 0) {
        return "--" + std::string(kindName(kind)) + " takes erase, block:N (from 1), verify or " +
               "finish, not '" + std::string(where) + "'";
    }
    faults_.push_back(std::move(fault));
    return {};
}

std::string FaultPlan::add(std::string_view word) {
    Fault fault;
    fault.text = std::string(word);
    std::string_view where;
    // The place is split off first, so error=5@3 gives the place "3" and then the status "5".
    const auto at = word.find('@');
    if (at != std::string_view::npos) {
        where = word.substr(at + 1);
        word = word.substr(0, at);
        // An '@' with nothing after it is refused, while a word with no '@' leaves where empty.
        if (where.empty()) return "empty place after '@' in fault '" + fault.text + "'";
    }
    std::string_view status;
    const auto eq = word.find('=');
    if (eq != std::string_view::npos) {
        status = word.substr(eq + 1);
        word = word.substr(0, eq);
    }

    const auto kind = std::find_if(kinds.begin(), kinds.end(),
                                   [word](const auto& entry) { return entry.first == word; });
    if (kind == kinds.end()) return "unknown fault kind '" + std::string(word) + "'";
    fault.kind = kind->second;

    if (eq != std::string_view::npos) {
        std::uint32_t value = 0;
        if (fault.kind != FaultKind::error)
            return "only 'error' takes a status: '" + fault.text + "'";
        // The status must be 1 to 255. statusGiven tells later code that the protocol's default
        // status is overridden.
        if (!parseNumber(status, value) || value == 0 || value > 255)
            return "error status must be 1 to 255: '" + fault.text + "'";
        fault.status = static_cast<std::uint8_t>(value);
        fault.statusGiven = true;
    }

    // locked and checksum apply to every request and refuse any place.
    if (fault.kind == FaultKind::locked || fault.kind == FaultKind::checksum) {
        if (!where.empty())
            return "'" + std::string(word) + "' takes no place: '" + fault.text + "'";
        fault.place = FaultPlace::always;
        faults_.push_back(std::move(fault));
        return {};
    }

    // Without a place: the first write block ("write" names it too).
    fault.place = FaultPlace::block;
    fault.block = 1;
    const auto command = std::find_if(commands.begin(), commands.end(),
                                      [where](const auto& entry) { return entry.first == where; });
    std::uint32_t number = 0;
    if (where == "middle") {
        fault.place = FaultPlace::middle;
    } else if (where == "last") {
        fault.place = FaultPlace::last;
    } else if (parseNumber(where, number)) {
        if (number == 0) return "block numbers start at 1: '" + fault.text + "'";
        fault.block = number;
    } else if (command != commands.end() && command->second != 2) {
        if (fault.kind == FaultKind::error)
            return "'error' hits write blocks only: '" + fault.text + "'";
        fault.place = FaultPlace::command;
        fault.command = command->second;
    } else if (!where.empty() && where != "first" && command == commands.end()) {
        return "unknown place '" + std::string(where) + "' in fault '" + fault.text + "'";
    }
    faults_.push_back(std::move(fault));
    return {};
}

bool FaultPlan::hits(const Fault& fault, const Request& request) const {
    switch (fault.place) {
    case FaultPlace::always:
        return true;
    case FaultPlace::command:
        return request.command == fault.command;
    case FaultPlace::block:
        // A block fault hits only write requests (command 2) with that block number.
        return request.command == 2 && request.block == fault.block;
    case FaultPlace::middle:
        if (request.command != 2) return false;
        // With 9 expected blocks the middle is block 5, and with 10 it is also block 5, since (10
        // + 1) / 2 = 5.
        if (expectedBlocks_) return request.block == (expectedBlocks_ + 1) / 2;
        // Without a block count: the first block that reaches the middle of region 0.
        return std::uint64_t{request.address} + request.length >
               region0_.start + std::uint64_t{region0_.length} / 2;
    case FaultPlace::last:
        if (request.command != 2) return false;
        if (expectedBlocks_) return request.block == expectedBlocks_;
        // Without a block count: the write of region 0's last word, which an update sends
        // last of all.
        return FlashRange{request.address, request.length}.contains(region0_.end() - 4, 4);
    }
    return false;
}

Fault* FaultPlan::take(FaultKind kind, const Request& request) {
    for (auto& fault : faults_) {
        // always faults are returned every time; others fire at most once. Faults of one kind are
        // tried in the order they were added.
        if (fault.kind != kind || (fault.fired && fault.place != FaultPlace::always)) continue;
        if (!hits(fault, request)) continue;
        fault.fired = true;
        return &fault;
    }
    return nullptr;
}

Fault* FaultPlan::takeStop(const Request& request) {
    // A power cut that hits wins over a hold on the same request.
    Fault* stop = take(FaultKind::powerCut, request);
    return stop ? stop : take(FaultKind::hold, request);
}

bool FaultPlan::has(FaultKind kind) const {
    // Fired faults count too, so this tells whether the kind was configured at all.
    for (const auto& fault : faults_)
        if (fault.kind == kind) return true;
    return false;
}

} // namespace fwup::sim
