// The station's view as a person sees it: the updater in a pane of a terminal multiplexer (tmux)
// of a given size, the pane's screen read as tmux shows it, while the station runs and after it
// has ended. What counts is the screen, not the bytes written to it: no line twice, none wider
// than the terminal, every instrument's end on it. And its plain form, where the output is no
// terminal.
#include "e2e_support.h"
#include "products.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "support/sim_process.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fwup::test {
namespace {

using std::chrono::steady_clock;

// How long a station of a dozen instruments may take on a loaded two-core machine.
constexpr std::chrono::seconds stationLimit{240};
// How often the screen is looked at while the station runs.
constexpr std::chrono::milliseconds lookEvery{150};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// A word for a shell, quoted.
std::string shellWord(const std::string& word) {
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A terminal of its own: a tmux server for this test alone (its socket in `dir`, no
// configuration) with one pane of `columns` x `rows` that runs `command` with `env` added, as a
// person at a terminal would, its standard error on the screen too. The pane stays as the
// program left it; its exit code is written beside the socket.
class Pane {
public:
    Pane(const ScratchDir& dir, int columns, int rows, const std::vector<std::string>& command,
         const std::vector<std::string>& env)
        : socket_(dir.file("tmux.socket")), exitFile_(dir.file("exit-code")) {
        std::string line = "env -u NO_COLOR";
        for (const std::string& entry : env)
            line += " " + shellWord(entry);
        for (const std::string& word : command)
            line += " " + shellWord(word);
        // The code through a rename, so that it is never read half written; then the pane waits
        // with the screen as it is until the server goes.
        line += "; echo $? > " + shellWord(exitFile_ + ".new") + " && mv " +
                shellWord(exitFile_ + ".new") + " " + shellWord(exitFile_) +
                "; exec cat > /dev/null";
        const RunResult started = tmux(
            {"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), line});
        EXPECT_EQ(started.exitCode, 0) << started.out << started.err;
    }
    ~Pane() { tmux({"kill-server"}); }
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    // The screen's lines as shown (trailing blanks left out): with the colours' escape
    // sequences where `colours`; `joined`: a line the terminal wrapped as one.
    std::vector<std::string> screen(bool colours = false, bool joined = false) const {
        std::vector<std::string> words{"capture-pane", "-p"};
        if (colours) words.push_back("-e");
        if (joined) words.push_back("-J");
        std::vector<std::string> lines = linesOf(tmux(words).out);
        while (!lines.empty() && lines.back().empty())
            lines.pop_back();
        return lines;
    }

    void resize(int columns, int rows) const {
        const RunResult done =
            tmux({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
        EXPECT_EQ(done.exitCode, 0) << done.err;
    }

    // The program's exit code once it has ended.
    std::optional<int> exitCode() const {
        std::ifstream in(exitFile_);
        int code = -1;
        if (in >> code) return code;
        return std::nullopt;
    }

private:
    RunResult tmux(std::vector<std::string> words) const {
        words.insert(words.begin(), {"/usr/bin/env", "tmux", "-S", socket_, "-f", "/dev/null"});
        return runProgram(words);
    }

    std::string socket_;
    std::string exitFile_;
};

// What holds of every look at the screen: no line wider than the terminal (the terminal wrapped
// none: each line of the joined capture fits), no line twice.
void expectTidy(const Pane& pane, int columns, const std::string& when) {
    const std::vector<std::string> lines = pane.screen(false, true);
    std::set<std::string> seen;
    for (const std::string& line : lines) {
        EXPECT_LT(line.size(), static_cast<std::size_t>(columns)) << when << "\n" << joined(lines);
        if (!line.empty()) {
            EXPECT_TRUE(seen.insert(line).second) << when << ": twice: " << line;
        }
    }
}

using Condition = std::function<bool(const std::vector<std::string>&)>;

// Looks at the screen until the program has ended (or `until` holds, when given), each look
// tidy unless `tidy` is false; the exit code, or none when it did not end in time.
std::optional<int> watch(const Pane& pane, int columns, const Condition& until = {},
                         bool tidy = true) {
    const auto deadline = steady_clock::now() + stationLimit;
    while (steady_clock::now() < deadline) {
        const std::optional<int> code = pane.exitCode();
        if (tidy) expectTidy(pane, columns, code ? "at the end" : "while it runs");
        if (code || ::testing::Test::HasFailure()) return code;
        if (until && until(pane.screen())) return std::nullopt;
        std::this_thread::sleep_for(lookEvery);
    }
    ADD_FAILURE() << "the station did not end within " << stationLimit.count() << " s\n"
                  << joined(pane.screen());
    return std::nullopt;
}

std::string serialOf(std::size_t k) {
    const std::string number = std::to_string(k + 1);
    return "MM-" + std::string(4 - std::min<std::size_t>(number.size(), 4), '0') + number;
}
std::string placeOf(std::size_t k) {
    return "usb:1-" + std::to_string(5 + k) + ":1.0";
}

// `count` Multimeters in sockets 1-5 onwards, serial numbers MM-0001 onwards; the one at
// `failing` fails in the middle of its write, the one at `refusing` refuses the package (its
// firmware allows none older than 9.0).
std::vector<std::string> bench(std::size_t count, std::size_t failing, std::size_t refusing,
                               const std::vector<std::string>& line = {}) {
    std::vector<BenchInstrument> instruments;
    for (std::size_t k = 0; k < count; ++k) {
        std::vector<std::string> options;
        if (k == failing) options = {"--fault", "error@middle"};
        if (k == refusing) options = {"--min-version", "9.0"};
        instruments.push_back({"1-" + std::to_string(5 + k), serialOf(k), options});
    }
    return simWords(productUnderTest("multimeter"), instruments, line);
}

// The updater's name, which heads the table.
const std::string product = "LMR TARVO Multimeter Updater";

// The line on the screen that shows instrument k (in its place column); "" when none does.
std::string rowOf(const std::vector<std::string>& screen, std::size_t k) {
    for (const std::string& line : screen)
        if (has(line, placeOf(k) + "  ")) return line;
    return "";
}

struct ScreenCase {
    const char* name;
    std::size_t count;
    bool noColour;
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
    *os << c.name;
}

class StationScreen : public ::testing::TestWithParam<ScreenCase> {};

// At 80 x 24, four instruments and twelve, one failing and one refused: while it runs and at the
// end, the screen has no line twice and none wider than the terminal; at the end every
// instrument's row shows its end (updated in green, failed and refused in red, unless NO_COLOR),
// and the summary names the failed ones by serial number and place, with the words of the
// wizard's pages.
TEST_P(StationScreen, HoldsAtEightyColumns) {
    const ScreenCase& c = GetParam();
    const std::size_t failing = 1;
    const std::size_t refusing = 2;
    SimProcess sim(bench(c.count, failing, refusing));
    ASSERT_FALSE(sim.testbed().empty());
    ScratchDir dir;
    std::vector<std::string> env = sim.preloadEnvironment();
    if (c.noColour) env.push_back("NO_COLOR=1");
    const Pane pane(dir, 80, 24, updaterWords(productUnderTest("multimeter"), {"--station"}), env);
    const std::optional<int> code = watch(pane, 80);
    ASSERT_TRUE(code) << joined(pane.screen());
    EXPECT_EQ(*code, 1) << joined(pane.screen());

    const std::vector<std::string> screen = pane.screen();
    const std::vector<std::string> colours = pane.screen(true);
    ASSERT_FALSE(screen.empty());
    EXPECT_TRUE(screen[0].starts_with(product + "  package V")) << joined(screen);
    EXPECT_TRUE(has(joined(screen), "waiting 0  running 0  updated " + std::to_string(c.count - 2) +
                                        "  failed 2\n"))
        << joined(screen);
    for (std::size_t k = 0; k < c.count; ++k) {
        const std::string row = rowOf(screen, k);
        EXPECT_TRUE(has(row, " " + serialOf(k) + " ")) << k << "\n" << joined(screen);
        const std::string end = k == failing    ? "failed: Communication error occured."
                                : k == refusing ? "refused: Downgrade not possible."
                                                : "updated";
        EXPECT_TRUE(has(row, end)) << k << "\n" << joined(screen);
        const std::string colour = k == failing || k == refusing ? "\x1b[31m" : "\x1b[32m";
        const std::string coloured = rowOf(colours, k);
        EXPECT_EQ(has(coloured, colour), !c.noColour) << k << "\n" << joined(colours);
    }
    if (c.noColour) {
        EXPECT_FALSE(has(joined(colours), "\x1b[3")) << joined(colours);
    }
    // The summary, in lines that fit, joined again: each failure in full.
    std::string summary;
    for (const std::string& line : screen)
        if (line.starts_with(std::to_string(c.count - 2) + " updated, 2 failed: ") ||
            !summary.empty())
            summary += (summary.empty() ? "" : " ") + line;
    EXPECT_TRUE(has(summary, "sn:" + serialOf(failing) + " at " + placeOf(failing) +
                                 ": Communication error occured. Update did not succeed. "
                                 "(update failed: "))
        << summary;
    EXPECT_TRUE(has(summary, "sn:" + serialOf(refusing) + " at " + placeOf(refusing) +
                                 ": Downgrade not possible. Please contact LMR. "
                                 "(downgrade refused: "))
        << summary;
    EXPECT_TRUE(summary.ends_with("(exit code 1)")) << summary;
    sim.stop();
}

INSTANTIATE_TEST_SUITE_P(Benches, StationScreen,
                         ::testing::Values(ScreenCase{"four", 4, false},
                                           ScreenCase{"twelveWithoutColours", 12, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A resize redraws the table for the new size at once, and the end is drawn in it.
TEST(StationScreenResize, RedrawsForTheNewSize) {
    // Paced, so that the write is still going when the terminal changes.
    SimProcess sim(bench(2, 99, 99, {"--pace"}));
    ASSERT_FALSE(sim.testbed().empty());
    ScratchDir dir;
    const Pane pane(dir, 100, 30, updaterWords(productUnderTest("multimeter"), {"--station"}),
                    sim.preloadEnvironment());
    const Condition programming = [](const std::vector<std::string>& screen) {
        return has(joined(screen), "program ");
    };
    ASSERT_FALSE(watch(pane, 100, programming)) << "ended before its write showed";
    pane.resize(60, 20);
    // The heading's clock stands at the new right end once the table has been drawn again, while
    // the write still goes on. Until then the screen shows the old lines as tmux cut them.
    const Condition redrawn = [](const std::vector<std::string>& screen) {
        return !screen.empty() && screen[0].size() == 59 && screen[0].starts_with(product) &&
               has(joined(screen), "%\n");
    };
    ASSERT_FALSE(watch(pane, 60, redrawn, false)) << "ended before it was drawn again";
    const std::optional<int> ended = watch(pane, 60);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, 0) << joined(pane.screen());
    const std::vector<std::string> screen = pane.screen();
    for (std::size_t k = 0; k < 2; ++k)
        EXPECT_TRUE(has(rowOf(screen, k), " updated")) << joined(screen);
    sim.stop();
}

// Where the output is no terminal: a line per change, each with the time in UTC, the place and
// the serial number; the last of each instrument is its end, in full; the summary after them.
TEST(StationPlain, ALinePerChange) {
    SimProcess sim(bench(4, 1, 2));
    ASSERT_FALSE(sim.testbed().empty());
    const RunResult run = runUpdater(sim, productUnderTest("multimeter"), {"--station"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    sim.stop();
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_GE(lines.size(), 5u) << run.out;
    const std::regex form(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) (\S+) sn:(\S+) (.+))");
    std::map<std::string, std::string> last;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(lines[i], parts, form)) << lines[i];
        last[parts[2].str() + " sn:" + parts[3].str()] = parts[4].str();
    }
    ASSERT_EQ(last.size(), 4u) << run.out;
    EXPECT_EQ(last[placeOf(0) + " sn:" + serialOf(0)], "updated");
    EXPECT_EQ(last[placeOf(3) + " sn:" + serialOf(3)], "updated");
    const std::string failed = last[placeOf(1) + " sn:" + serialOf(1)];
    EXPECT_TRUE(failed.starts_with(
        "failed: Communication error occured. Update did not succeed. (update failed: "))
        << failed;
    EXPECT_TRUE(failed.ends_with(interruptedText + ")")) << failed;
    EXPECT_TRUE(last[placeOf(2) + " sn:" + serialOf(2)].starts_with(
        "refused: Downgrade not possible. Please contact LMR. (downgrade refused: "))
        << run.out;
    EXPECT_TRUE(lines.back().starts_with("2 updated, 2 failed: sn:")) << lines.back();
    EXPECT_TRUE(lines.back().ends_with(" (exit code 1)")) << lines.back();
}

} // namespace
} // namespace fwup::test
