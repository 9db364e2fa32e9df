// A station of four paced instruments against a station of one, side by side in one run: the
// wall time of the four over the one's (goal: at most 1.15), the updater's CPU time for the four
// over the one's (goal: at most 4.4), and the peak resident memory of each.
//
//   bin/station_scaling [product...]    (default: dosemeter multimeter swiftprobe)
#include "products.h"
#include "support/sim_process.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using namespace fwup::test;

struct Usage {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long peakRssKiB = 0;
    int exitCode = -1;
};

// Runs `argv` with `env` added to this process's environment, to its end, and measures it.
Usage measure(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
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

// A station of `count` paced instruments of `product`, measured.
Usage station(const ProductUnderTest& product, std::size_t count) {
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<std::string> words{product.updater, "--station"};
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
    const Usage usage = measure(words, env);
    for (const auto& sim : sims)
        sim->stop();
    return usage;
}

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i)
        names.emplace_back(argv[i]);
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
