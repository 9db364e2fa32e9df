#pragma once

// What the paced benchmarks make of their runs: the program phases the simulator's summary
// reports, and the ratio of the updater's phase to the reference host's over pairs of runs.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <vector>

namespace fwup::bench {

// The program phases in a simulator's summary ("program: first-block-in=A us last-ack-out=B us",
// one line per run of write blocks after an erase), in the order they ran, in seconds. None when a
// phase has no programmed block (last-ack-out 0) or ends before it began.
inline std::optional<std::vector<double>> programPhases(const std::string& summary) {
    static const std::regex line("program: first-block-in=(\\d+) us last-ack-out=(\\d+) us");
    std::vector<double> phases;
    for (auto it = std::sregex_iterator(summary.begin(), summary.end(), line);
         it != std::sregex_iterator(); ++it) {
        const long long first = std::stoll((*it)[1]);
        const long long last = std::stoll((*it)[2]);
        if (last == 0 || last < first) return std::nullopt;
        phases.push_back(static_cast<double>(last - first) * 1e-6);
    }
    return phases;
}

// The median of some figures and their range; count 0 (and the rest 0) for none.
struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
    std::size_t count = 0;
};

inline Spread spreadOf(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back(), n};
}

// Each pair's ratio, updater[i] over reference[i]; none when the two differ in length or a
// reference phase is not positive.
inline std::optional<std::vector<double>> pairRatios(std::span<const double> updater,
                                                     std::span<const double> reference) {
    if (updater.size() != reference.size()) return std::nullopt;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < updater.size(); ++i) {
        if (!(reference[i] > 0)) return std::nullopt;
        ratios.push_back(updater[i] / reference[i]);
    }
    return ratios;
}

// Whether run `run` (0 or 1) of pair `pair` is the updater's: the reference host goes first in
// even pairs, the updater in odd ones, so that a machine that gets busier or quieter during the
// benchmark weighs on both alike.
constexpr bool updaterRuns(int pair, int run) {
    return (run == 1) != (pair % 2 == 1);
}

} // namespace fwup::bench
