// A station of four paced instruments against a station of one, side by side in one run: the
// wall time of the four over the one's (goal: at most 1.15), the updater's CPU time for the four
// over the one's (goal: at most 4.4), and the peak resident memory of each.
//
//   bin/station_scaling [product...]    (default: dosemeter multimeter swiftprobe)
//
// --sixteen: sixteen paced HID instruments (Multimeters) against one: wall time (aim: at most
// 1.15 times one's; reported, on two cores the simulator's pacing threads may dominate) and the
// updater's CPU time per instrument (goal: at most 1.2 times one's).
//
// --window: the station in its window against --headless, for four and for sixteen Multimeters:
// the updater's CPU time in the window over the same run's with --headless (goal: at most 1.2).
// Needs a display (an Xvfb: xvfb-run -s "-screen 0 1280x800x24" bin/station_scaling --window)
// and xdotool, which closes the window once the station has ended, as a person would.
#include "products.h"
#include "support/sim_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace fwup::test;

struct Usage {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long peakRssKiB = 0;
    int exitCode = -1;
    double simulatorCpuSeconds = 0; // the simulators' CPU time meanwhile
};

// The CPU time of every child waited for so far.
double childrenCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs `argv` with `env` added to this process's environment, to its end, and measures it;
// `meanwhile`, where given, runs while it does (it closes a window).
Usage measure(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::function<void()>& meanwhile = {}) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back(*e);
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    Usage usage;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return usage;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (meanwhile) meanwhile();
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    usage.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    usage.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    usage.peakRssKiB = ru.ru_maxrss;
    usage.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return usage;
}

enum class View { terminal, window };

// Once the station in its window has ended (its state file says "Close"), the window's button is
// clicked.
void closeWhenEnded(const std::string& stateFile) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(stateFile);
        int x = 0, y = 0, w = 0, h = 0;
        bool ended = false;
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("button Close\t")) {
                std::istringstream(line.substr(13)) >> x >> y >> w >> h;
                ended = true;
            }
        if (ended) {
            const std::string click = "xdotool search --sync --onlyvisible --limit 1 --name "
                                      "' - Station$' mousemove --window %1 " +
                                      std::to_string(x + w / 2) + " " + std::to_string(y + h / 2) +
                                      " click 1 >/dev/null 2>&1";
            if (std::system(click.c_str()) != 0) std::printf("  (xdotool failed)\n");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// A station of `count` paced instruments of `product`, measured: in the terminal (--headless),
// or in its window.
Usage station(const ProductUnderTest& product, std::size_t count, View view = View::terminal) {
    const double childrenBefore = childrenCpuSeconds();
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<std::string> words{product.updater, "--station"};
    if (view == View::terminal) words.push_back("--headless");
    std::vector<std::string> env;
    if (product.transport == "RS232") {
        for (std::size_t k = 0; k < count; ++k) {
            sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{"--pace"}));
            words.insert(words.end(), {"--device", sims.back()->port()});
        }
    } else {
        std::vector<BenchInstrument> bench;
        for (std::size_t k = 0; k < count; ++k)
            bench.push_back({"1-" + std::to_string(5 + k), "S" + std::to_string(k), {}});
        // Served until stopped: a simulator that ended by itself while the station still looks
        // at the testbed would take umockdev's ioctl socket with it.
        sims.push_back(std::make_unique<SimProcess>(simWords(product, bench, {"--pace"})));
        env = sims.back()->preloadEnvironment();
    }
    Usage usage;
    if (view == View::window) {
        const std::string stateFile =
            "/tmp/station-scaling-" + std::to_string(getpid()) + "-window-state";
        env.push_back("FWUP_STATION_WINDOW_STATE=" + stateFile);
        usage = measure(words, env, [&] { closeWhenEnded(stateFile); });
        std::remove(stateFile.c_str());
    } else {
        usage = measure(words, env);
    }
    for (const auto& sim : sims)
        sim->stop();
    usage.simulatorCpuSeconds = childrenCpuSeconds() - childrenBefore - usage.cpuSeconds;
    return usage;
}

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

} // namespace

// Sixteen paced Multimeters against one.
int sixteen() {
    const ProductUnderTest& product = productUnderTest("multimeter");
    const double load = loadAverage();
    const Usage one = station(product, 1);
    const Usage many = station(product, 16);
    if (one.exitCode != 0 || many.exitCode != 0) {
        std::printf("multimeter: a station failed (exit %d and %d)\n", one.exitCode, many.exitCode);
        return 1;
    }
    std::printf("multimeter (HID, paced), sixteen against one, load %.2f at the start, %.2f at "
                "the end:\n",
                load, loadAverage());
    std::printf("  wall   one %.3f s  sixteen %.3f s  ratio %.3f (aim <= 1.15)\n", one.wallSeconds,
                many.wallSeconds, many.wallSeconds / one.wallSeconds);
    std::printf("  cpu    one %.3f s  sixteen %.3f s  per instrument %.3f s  ratio %.3f "
                "(goal <= 1.2)\n",
                one.cpuSeconds, many.cpuSeconds, many.cpuSeconds / 16,
                many.cpuSeconds / 16 / one.cpuSeconds);
    std::printf("  peak rss  one %ld KiB  sixteen %ld KiB\n", one.peakRssKiB, many.peakRssKiB);
    // Where the sixteen's time goes: the simulator's pacing threads against two cores' worth.
    std::printf("  simulator cpu  one %.3f s  sixteen %.3f s; updater and simulator over two "
                "cores' wall: one %.0f %%  sixteen %.0f %%\n",
                one.simulatorCpuSeconds, many.simulatorCpuSeconds,
                100 * (one.cpuSeconds + one.simulatorCpuSeconds) / (2 * one.wallSeconds),
                100 * (many.cpuSeconds + many.simulatorCpuSeconds) / (2 * many.wallSeconds));
    return 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The window against the terminal, for four and sixteen Multimeters: three pairs each, the order
// alternating, medians.
int windowAgainstTerminal() {
    if (!std::getenv("DISPLAY")) {
        std::printf("--window needs a display (xvfb-run -s \"-screen 0 1280x800x24\" ...)\n");
        return 1;
    }
    const ProductUnderTest& product = productUnderTest("multimeter");
    constexpr int pairs = 3;
    int failed = 0;
    for (const std::size_t count : {std::size_t{4}, std::size_t{16}}) {
        const double load = loadAverage();
        std::vector<double> terminalCpu, windowCpu, ratios, terminalWall, windowWall;
        for (int k = 0; k < pairs; ++k) {
            Usage terminal, window;
            if (k % 2 == 0) {
                terminal = station(product, count, View::terminal);
                window = station(product, count, View::window);
            } else {
                window = station(product, count, View::window);
                terminal = station(product, count, View::terminal);
            }
            if (terminal.exitCode != 0 || window.exitCode != 0) {
                std::printf("%zu: a station failed (exit %d and %d)\n", count, terminal.exitCode,
                            window.exitCode);
                ++failed;
                continue;
            }
            terminalCpu.push_back(terminal.cpuSeconds);
            windowCpu.push_back(window.cpuSeconds);
            ratios.push_back(window.cpuSeconds / terminal.cpuSeconds);
            terminalWall.push_back(terminal.wallSeconds);
            windowWall.push_back(window.wallSeconds);
        }
        if (ratios.empty()) continue;
        std::printf("multimeter x%zu (HID, paced), %zu pairs, medians, load %.2f at the start, "
                    "%.2f at the end:\n",
                    count, ratios.size(), load, loadAverage());
        std::printf("  cpu    headless %.3f s  window %.3f s  ratio %.3f (goal <= 1.2; pairs %.3f "
                    "to %.3f)\n",
                    median(terminalCpu), median(windowCpu), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
        std::printf("  wall   headless %.3f s  window %.3f s (the window's until Close)\n",
                    median(terminalWall), median(windowWall));
    }
    return failed == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i)
        names.emplace_back(argv[i]);
    if (names.size() == 1 && names[0] == "--sixteen") return sixteen();
    if (names.size() == 1 && names[0] == "--window") return windowAgainstTerminal();
    if (names.empty()) names = {"dosemeter", "multimeter", "swiftprobe"};
    int failed = 0;
    for (const std::string& name : names) {
        const ProductUnderTest& product = productUnderTest(name);
        const double load = loadAverage();
        const Usage one = station(product, 1);
        const Usage four = station(product, 4);
        if (one.exitCode != 0 || four.exitCode != 0) {
            std::printf("%s: a station failed (exit %d and %d)\n", name.c_str(), one.exitCode,
                        four.exitCode);
            ++failed;
            continue;
        }
        const double wallRatio = four.wallSeconds / one.wallSeconds;
        const double cpuRatio = four.cpuSeconds / one.cpuSeconds;
        std::printf("%s (%s, paced), load %.2f:\n", name.c_str(), product.transport.c_str(), load);
        std::printf("  wall   one %.3f s  four %.3f s  ratio %.3f (goal <= 1.15)\n",
                    one.wallSeconds, four.wallSeconds, wallRatio);
        std::printf("  cpu    one %.3f s  four %.3f s  ratio %.3f (goal <= 4.4)\n", one.cpuSeconds,
                    four.cpuSeconds, cpuRatio);
        std::printf("  peak rss  one %ld KiB  four %ld KiB\n", one.peakRssKiB, four.peakRssKiB);
    }
    return failed == 0 ? 0 : 1;
}
