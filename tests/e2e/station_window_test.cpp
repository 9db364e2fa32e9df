// The station in its window, as a person sees it, on a display of the test's own (run_gui.sh):
// the real updater against simulated instruments. What the window shows is read from its widgets
// (the file FWUP_STATION_WINDOW_STATE names, written after every drawing), never from pixels;
// the person's acts are xdotool's; a screenshot of each end goes with run_gui.sh's artifacts
// ("shot NAME", answered with "taken").
#include "e2e_support.h"
#include "products.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "support/sim_process.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fwup::test {
namespace {

using std::chrono::steady_clock;

// How long a station of a few instruments may take on a loaded two-core machine.
constexpr std::chrono::seconds stationLimit{240};
constexpr std::chrono::milliseconds lookEvery{100};

const std::string title = "LMR TARVO Multimeter Updater - Station";

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> split(const std::string& line, char by) {
    std::vector<std::string> parts;
    std::stringstream in(line);
    for (std::string part; std::getline(in, part, by);)
        parts.push_back(part);
    return parts;
}

// The window as its state file last said.
struct Shown {
    struct Tile {
        std::vector<std::string> lines; // place and serial, before -> after, phase, state
        std::string tone;
        std::string tooltip;
    };
    std::string text; // the file as it stands
    std::vector<std::string> heading;
    std::string message;
    std::string button;
    int buttonX = 0, buttonY = 0, buttonW = 0, buttonH = 0;
    bool asking = false;
    std::size_t drawings = 0;
    std::vector<Tile> tiles;
    std::vector<std::string> results;

    static Shown read(const std::string& path) {
        Shown shown;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            shown.text += line + "\n";
            const std::size_t space = line.find(' ');
            const std::string key = line.substr(0, std::min(space, line.find('\t')));
            const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
            if (key == "heading") shown.heading.push_back(rest);
            if (key == "message") shown.message = rest;
            if (key == "question") shown.asking = rest == "open";
            if (key == "drawings") shown.drawings = std::stoul(rest);
            if (key == "result") shown.results.push_back(rest);
            if (key == "button") {
                const std::vector<std::string> parts = split(rest, '\t');
                shown.button = parts.at(0);
                std::stringstream(parts.at(1)) >> shown.buttonX >> shown.buttonY >> shown.buttonW >>
                    shown.buttonH;
            }
            if (key == "tile") {
                std::vector<std::string> parts = split(line, '\t');
                if (parts.size() < 8) continue;
                shown.tiles.push_back(
                    {{parts[1], parts[2], parts[3], parts[4]}, parts[5], parts[6]});
            }
        }
        return shown;
    }
};

// The updater's station in a window, its state in the scratch directory.
class StationWindowRun {
public:
    StationWindowRun(SimProcess& sim, const std::vector<std::string>& words)
        : state_(dir_.file("window-state")), started_(steady_clock::now()) {
        std::vector<std::string> env = sim.preloadEnvironment();
        env.push_back("FWUP_STATION_WINDOW_STATE=" + state_);
        std::vector<std::string> line = {"--station"};
        line.insert(line.end(), words.begin(), words.end());
        process_ = std::make_unique<ChildProcess>(
            updaterWords(productUnderTest("multimeter"), line), ChildProcess::Input::none, env);
    }

    Shown shown() const { return Shown::read(state_); }

    // Waits until what the window shows meets `condition`; the last look either way.
    Shown waitFor(const std::function<bool(const Shown&)>& condition, const std::string& what) {
        const auto deadline = steady_clock::now() + stationLimit;
        Shown now;
        while (steady_clock::now() < deadline) {
            now = shown();
            if (condition(now)) return now;
            std::this_thread::sleep_for(lookEvery);
        }
        ADD_FAILURE() << "the window never showed " << what << "\n" << now.text;
        return now;
    }

    // The person's acts, in the station's window (the stop question's box while it is open).
    void click(int x, int y) const {
        xdotool({"search", "--sync", "--onlyvisible", "--limit", "1", "--name", "^" + title + "$",
                 "mousemove", "--window", "%1", std::to_string(x), std::to_string(y), "click",
                 "1"});
    }
    void clickButton(const Shown& shown) const {
        click(shown.buttonX + shown.buttonW / 2, shown.buttonY + shown.buttonH / 2);
    }
    void key(const std::string& name) const { xdotool({"key", name}); }
    // Escape in the window (the pointer over its heading, where the keys go): its close box, as
    // the toolkit has it.
    void escape() const {
        click(5, 5);
        key("Escape");
    }

    // A screenshot of the screen as it is now, taken by run_gui.sh.
    static void screenshot(const std::string& name) {
        std::cout << "shot " << name << std::endl;
        std::string taken;
        std::getline(std::cin, taken);
    }

    int wait() { return process_->wait(60000); }
    double seconds() const {
        return std::chrono::duration<double>(steady_clock::now() - started_).count();
    }

private:
    static void xdotool(std::vector<std::string> words) {
        words.insert(words.begin(), {"/usr/bin/env", "xdotool"});
        const RunResult done = runProgram(words, {}, 60000);
        EXPECT_EQ(done.exitCode, 0) << done.err;
    }

    ScratchDir dir_;
    std::string state_;
    steady_clock::time_point started_;
    std::unique_ptr<ChildProcess> process_;
};

std::string serialOf(std::size_t k) {
    return "MM-000" + std::to_string(k + 1);
}
std::string placeOf(std::size_t k) {
    return "usb:1-" + std::to_string(5 + k) + ":1.0";
}

// Multimeters in sockets 1-5 onwards; the one at `failing` fails in the middle of its write, the
// one at `refusing` refuses the package (its firmware allows none older than 9.0).
std::vector<std::string> bench(std::size_t count, std::size_t failing, std::size_t refusing,
                               const std::vector<std::string>& line = {}) {
    std::vector<BenchInstrument> instruments;
    // Plugged in the reverse order of their places: the window orders them by place all the
    // same.
    for (std::size_t k = count; k-- > 0;) {
        std::vector<std::string> options;
        if (k == failing) options = {"--fault", "error@middle"};
        if (k == refusing) options = {"--min-version", "9.0"};
        instruments.push_back({"1-" + std::to_string(5 + k), serialOf(k), options});
    }
    return simWords(productUnderTest("multimeter"), instruments, line);
}

bool ended(const Shown& shown) {
    return shown.button == "Close";
}

// Four instruments, one failing and one refused: a tile each in the order of their places, each
// with its serial number, its firmware before and after and its end (green for updated, red with
// the reason for the others, the whole text in the tooltip); the heading's counts; at most ten
// drawings a second; Close ends the program with the station's exit code.
TEST(StationWindow, FourInstrumentsOneFailingOneRefused) {
    SimProcess sim(bench(4, 1, 2));
    ASSERT_FALSE(sim.testbed().empty());
    StationWindowRun run(sim, {});
    const Shown end = run.waitFor(ended, "the station's end");
    const double seconds = run.seconds();
    StationWindowRun::screenshot("four-instruments");
    ASSERT_EQ(end.heading.size(), 2u) << end.text;
    EXPECT_TRUE(end.heading[0].starts_with("LMR TARVO Multimeter Updater    package V"))
        << end.text;
    EXPECT_EQ(end.heading[1], "waiting 0    running 0    updated 2    failed 2") << end.text;
    EXPECT_TRUE(end.message.starts_with("Done: 2 updated, 2 failed: ")) << end.text;
    ASSERT_EQ(end.tiles.size(), 4u) << end.text;
    for (std::size_t k = 0; k < 4; ++k) {
        const Shown::Tile& tile = end.tiles[k];
        EXPECT_EQ(tile.lines[0], placeOf(k) + "  sn:" + serialOf(k)) << end.text;
        EXPECT_TRUE(tile.lines[1].starts_with("V")) << end.text;
        EXPECT_EQ(tile.lines[2], "") << "no phase once ended\n" << end.text;
        const bool good = k != 1 && k != 2;
        EXPECT_EQ(tile.tone, good ? "good" : "bad") << end.text;
    }
    EXPECT_EQ(end.tiles[0].lines[3], "updated");
    EXPECT_EQ(end.tiles[1].lines[3],
              "failed: Communication error occured. Update did not succeed.");
    EXPECT_TRUE(end.tiles[1].tooltip.starts_with(end.tiles[1].lines[3] + " (update failed: "))
        << end.tiles[1].tooltip;
    EXPECT_EQ(end.tiles[2].lines[3], "refused: Downgrade not possible. Please contact LMR.");
    EXPECT_TRUE(end.tiles[2].tooltip.starts_with(end.tiles[2].lines[3] + " (downgrade refused: "))
        << end.tiles[2].tooltip;
    // The updated ones show their new firmware after the old.
    EXPECT_NE(split(end.tiles[0].lines[1], ' ').back(), "-") << end.text;
    EXPECT_LE(static_cast<double>(end.drawings), seconds * 10 + 1) << end.text;

    run.clickButton(end);
    EXPECT_EQ(run.wait(), 1);
    sim.stop();
}

// While an instrument is written, Stop asks first: "No" (Enter, the default) goes on with the
// write, "Yes" (y) stops it after the block in flight, and nothing more is written.
TEST(StationWindow, StopAsksWhileWritingAndYesStops) {
    // Paced, so that the write lasts while the question is asked.
    SimProcess sim(bench(2, 99, 99, {"--pace"}));
    ASSERT_FALSE(sim.testbed().empty());
    StationWindowRun run(sim, {});
    const auto programming = [](const Shown& shown) {
        for (const Shown::Tile& tile : shown.tiles)
            if (tile.lines[2].starts_with("programming ")) return true;
        return false;
    };
    const Shown writing = run.waitFor(programming, "a write");
    run.clickButton(writing);
    run.waitFor([](const Shown& s) { return s.asking; }, "the stop question");
    StationWindowRun::screenshot("stop-question");
    run.key("Return");
    const Shown goingOn = run.waitFor([](const Shown& s) { return !s.asking; }, "no question");
    EXPECT_FALSE(ended(goingOn)) << goingOn.text;
    ASSERT_TRUE(programming(run.shown())) << "\"No\" stopped the write\n" << run.shown().text;

    run.clickButton(goingOn);
    run.waitFor([](const Shown& s) { return s.asking; }, "the stop question again");
    run.key("y");
    const Shown end = run.waitFor(ended, "the station's end after Yes");
    for (const Shown::Tile& tile : end.tiles) {
        EXPECT_EQ(tile.tone, "bad") << end.text;
        EXPECT_NE(tile.lines[3], "updated") << end.text;
    }
    run.clickButton(end);
    EXPECT_NE(run.wait(), 0);
    sim.stop();
}

// --wait-new: the window says it waits for instruments, lists each result, newest first, and
// with nothing written Stop ends the station at once.
TEST(StationWindow, WaitNewListsResultsAndStopsAtOnceWhenNothingIsWritten) {
    SimProcess sim(bench(1, 99, 99));
    ASSERT_FALSE(sim.testbed().empty());
    StationWindowRun run(sim, {"--wait-new"});
    const Shown updated = run.waitFor(
        [](const Shown& s) { return s.results.size() == 1 && !s.tiles.empty(); }, "a result");
    StationWindowRun::screenshot("wait-new");
    EXPECT_EQ(updated.message, "Waiting for instruments: plug one in to update it.")
        << updated.text;
    EXPECT_TRUE(has(updated.results[0], "  " + placeOf(0) + "  sn:" + serialOf(0) + "  V"))
        << updated.text;
    EXPECT_TRUE(updated.results[0].ends_with("  updated")) << updated.text;
    EXPECT_FALSE(updated.asking);
    run.clickButton(updated);
    const Shown end = run.waitFor(ended, "the station's end after Stop");
    EXPECT_FALSE(end.asking);
    EXPECT_TRUE(end.message.starts_with("Done: 1 updated")) << end.text;
    run.clickButton(end);
    EXPECT_EQ(run.wait(), 0);
    sim.stop();
}

// The close box with nothing written stops the station and closes the window once it has ended.
TEST(StationWindow, TheCloseBoxWithNothingWrittenEndsTheProgram) {
    SimProcess sim(bench(1, 99, 99));
    ASSERT_FALSE(sim.testbed().empty());
    StationWindowRun run(sim, {"--wait-new"});
    run.waitFor([](const Shown& s) { return s.results.size() == 1; }, "a result");
    run.escape();
    EXPECT_EQ(run.wait(), 0);
    EXPECT_FALSE(run.shown().asking);
    sim.stop();
}

} // namespace
} // namespace fwup::test
