// The whole update, from the updater's start to its exit, of every product against the simulator
// (a Dosemeter's restarts 150 ms each), unpaced and paced: each phase's share from the event
// times, the instrument's own busy time as the simulator counts it (restarts, erase, program,
// verify, finish), and what is left when the busy time and the described pauses are taken away
// (goal: at most 1.5 s). Medians of several runs; the load average at the start and the end.
//
//   bin/whole_update [--runs N] [--unpaced | --paced] [product...]
//
// Default: five runs of each product (swiftprobe dosemeter multimeter mas), unpaced, then paced.
// A paced SWIFTPROBE update writes half a megabyte at 115200 baud: about a minute a run.
#include "products.h"
#include "support/child_process.h"
#include "support/sim_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace fwup::test;

// The pauses an update keeps on purpose, on its path from start to exit (docs/architecture.md,
// "Pauses"): the bootloader is identified twice, 100 ms apart, before anything is decided on it;
// after the finish it is identified again (the version shown) one pause later; a running
// application (the Dosemeter's) is asked once a second, so its switch into the bootloader comes a
// second after the question that found it.
double describedPauses(const ProductUnderTest& product) {
    const double bootloader = 0.1 + 0.1;
    return product.transport == "USB CDC" ? bootloader + 1.0 : bootloader;
}

// The phases as the events mark them: to the instrument shown (a Dosemeter's switch into its
// bootloader included), the confirmation, the write's four steps (the finish until the result
// page, which shows the version read after it), and from the result page to the exit.
const std::vector<std::string> phaseNames{"found",  "confirm", "erase", "program",
                                          "verify", "finish",  "end"};

struct Run {
    double whole = 0;                     // s, from the start to the exit
    std::map<std::string, double> phases; // s
    std::map<std::string, double> busy;   // s, by what the simulator counted
    double busyTotal = 0;                 // s
};

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The phases from the event stream: their boundaries are the first event of each (ms since the
// start), the last one the exit. A write step too short for a progress event of its own (the
// requester looks at the job when it changes, and the next step may have begun by then) takes no
// time; the pages must be there.
std::optional<std::map<std::string, double>> phasesOf(const std::string& events, double whole) {
    std::map<std::string, double> starts;
    std::istringstream lines(events);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_discarded() || !event.contains("t")) continue;
        const double t = event["t"].get<double>() / 1000.0;
        std::string name;
        if (event["event"] == "page" && event["id"] == 414) name = "confirm";
        if (event["event"] == "page" && event["id"] == 418) name = "end";
        if (event["event"] == "progress") name = event["phase"].get<std::string>();
        if (!name.empty() && !starts.contains(name)) starts[name] = t;
    }
    starts["found"] = 0;
    if (!starts.contains("confirm") || !starts.contains("end")) return std::nullopt;
    for (std::size_t i = phaseNames.size() - 1; i-- > 0;)
        if (!starts.contains(phaseNames[i])) starts[phaseNames[i]] = starts[phaseNames[i + 1]];
    std::map<std::string, double> phases;
    for (std::size_t i = 0; i < phaseNames.size(); ++i) {
        const double to = i + 1 < phaseNames.size() ? starts[phaseNames[i + 1]] : whole; // exit
        phases[phaseNames[i]] = to - starts[phaseNames[i]];
    }
    return phases;
}

// The simulator's busy line: "busy: restarts=<us> erase=<us> ... (us)".
std::optional<std::map<std::string, double>> busyOf(const std::string& summary) {
    std::smatch m;
    if (!std::regex_search(summary, m,
                           std::regex("busy: restarts=(\\d+) erase=(\\d+) program=(\\d+) "
                                      "verify=(\\d+) finish=(\\d+)")))
        return std::nullopt;
    const char* names[] = {"restarts", "erase", "program", "verify", "finish"};
    std::map<std::string, double> busy;
    for (std::size_t i = 0; i < 5; ++i)
        busy[names[i]] = std::stod(m[i + 1]) / 1e6;
    return busy;
}

// One whole headless update of `product`; none (after saying why) when it failed.
std::optional<Run> runOnce(const ProductUnderTest& product, bool paced) {
    std::vector<std::string> line{"--exit-after-start"};
    if (paced) line.push_back("--pace");
    SimProcess sim(simWords(product, {}, line));
    std::vector<std::string> words{"--headless", "--yes", "--json"};
    if (product.transport == "RS232") words.insert(words.end(), {"--port", sim.port()});
    if (sim.port().empty() && sim.testbed().empty()) {
        std::fprintf(stderr, "%s: the simulator did not start\n", product.name.c_str());
        return std::nullopt;
    }
    const auto start = std::chrono::steady_clock::now();
    // A serial line needs no testbed.
    const RunResult result = sim.testbed().empty() ? runProgram(updaterWords(product, words))
                                                   : runUpdater(sim, product, words);
    const double whole =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sim.wait();
    const std::string summary = sim.summary();
    const auto phases = phasesOf(result.out, whole);
    const auto busy = busyOf(summary);
    if (result.exitCode != 0 || !phases || !busy) {
        std::fprintf(stderr, "%s: the update failed (exit %d)\n%s%s\n", product.name.c_str(),
                     result.exitCode, result.err.c_str(), summary.c_str());
        return std::nullopt;
    }
    Run run{whole, *phases, *busy, 0};
    for (const auto& [name, seconds] : *busy)
        run.busyTotal += seconds;
    return run;
}

bool report(const ProductUnderTest& product, bool paced, int runs) {
    const double loadBefore = loadAverage();
    std::vector<Run> done;
    for (int i = 0; i < runs; ++i)
        if (const std::optional<Run> run = runOnce(product, paced)) done.push_back(*run);
    if (done.empty()) return false;
    const auto medianOf = [&](auto field) {
        std::vector<double> values;
        for (const Run& run : done)
            values.push_back(field(run));
        return median(values);
    };
    const auto [low, high] = std::minmax_element(
        done.begin(), done.end(), [](const Run& a, const Run& b) { return a.whole < b.whole; });
    const double pauses = describedPauses(product);
    std::printf("%s (%s), %s, %zu of %d runs, load %.2f to %.2f:\n", product.name.c_str(),
                product.transport.c_str(), paced ? "paced" : "unpaced", done.size(), runs,
                loadBefore, loadAverage());
    std::printf("  whole      %.2f s (%.2f to %.2f)\n",
                medianOf([](const Run& r) { return r.whole; }), low->whole, high->whole);
    std::printf("  phases    ");
    for (const std::string& name : phaseNames)
        std::printf(" %s %.2f", name.c_str(),
                    medianOf([&](const Run& r) { return r.phases.at(name); }));
    std::printf(" s\n  busy       %.3f s:", medianOf([](const Run& r) { return r.busyTotal; }));
    for (const char* name : {"restarts", "erase", "program", "verify", "finish"})
        std::printf(" %s %.3f", name, medianOf([&](const Run& r) { return r.busy.at(name); }));
    std::printf("\n  pauses     %.1f s (described)\n", pauses);
    std::printf("  left       %.2f s (goal <= 1.5)\n",
                medianOf([&](const Run& r) { return r.whole - r.busyTotal - pauses; }));
    std::fflush(stdout);
    return done.size() == static_cast<std::size_t>(runs);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::vector<bool> pacings{false, true};
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (word == "--unpaced")
            pacings = {false};
        else if (word == "--paced")
            pacings = {true};
        else if (word.starts_with("-")) {
            std::fprintf(stderr, "usage: whole_update [--runs N] [--unpaced | --paced] "
                                 "[product...]\n");
            return 2;
        } else
            names.push_back(word);
    }
    if (names.empty())
        for (const ProductUnderTest& product : productsUnderTest())
            names.push_back(product.name);
    bool complete = true;
    for (const bool paced : pacings)
        for (const std::string& name : names)
            complete = report(productUnderTest(name), paced, runs) && complete;
    return complete ? 0 : 1;
}
