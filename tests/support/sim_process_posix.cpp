#include "support/sim_process.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fwup::test {

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

SimProcess::SimProcess(std::vector<std::string> options) {
    dir_ = std::filesystem::temp_directory_path() /
           ("fwup-sim-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);

    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> args{INSTRUMENT_SIM_PATH};
    auto rest = options.begin();
    // A first word that names the instrument ("cdc", "hid") stays in front of the options.
    if (rest != options.end() && !rest->starts_with("-")) args.push_back(*rest++);
    // Each instrument's files come first in its group, so that options given for it win.
    std::size_t instrument = 0;
    const auto addFiles = [&] {
        args.insert(args.end(), {"--dump", file("flash.bin", instrument).string(), "--summary",
                                 file("summary.txt", instrument).string()});
        ++instrument;
    };
    addFiles();
    for (; rest != options.end(); ++rest) {
        args.push_back(*rest);
        if (*rest == "--next") addFiles();
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The simulator makes its own testbed: a faked machine of our own (a test that runs under
    // umockdev's preload library) is not for it.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (!entry.starts_with("LD_PRELOAD=") && !entry.starts_with("UMOCKDEV_DIR="))
            environment.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    if (posix_spawn(&pid, INSTRUMENT_SIM_PATH, &actions, nullptr, argv.data(), envp.data()) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);

    // Kept open for the simulator's life: it may say more, and must never write into a pipe
    // nobody holds.
    stdout_ = fds[0];
    fcntl(stdout_, F_SETFD, FD_CLOEXEC);
    // The first line names the port.
    std::string line;
    char c = 0;
    while (pid_ > 0 && line.size() < 256) {
        pollfd pfd{stdout_, POLLIN, 0};
        if (poll(&pfd, 1, 10000) <= 0 || read(stdout_, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    if (line.starts_with("PORT ")) port_ = line.substr(5);
    if (line.starts_with("UMOCKDEV_DIR ")) testbed_ = line.substr(13);
}

bool SimProcess::waitForLine(const std::string& start, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line.starts_with(start)) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{stdout_, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[256];
        const ssize_t n = read(stdout_, buffer, sizeof buffer);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> SimProcess::preloadEnvironment() const {
    // The testbed is a machine of its own: its instruments' locks too (the same places and
    // serial numbers are on other tests' testbeds at the same time).
    return {"LD_PRELOAD=libumockdev-preload.so.0", "UMOCKDEV_DIR=" + testbed_,
            "XDG_RUNTIME_DIR=" + testbed_, "ASAN_OPTIONS=verify_asan_link_order=0"};
}

SimProcess::~SimProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) close(stdout_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

int SimProcess::stop() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    return wait();
}

int SimProcess::wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

std::filesystem::path SimProcess::file(const std::string& name, std::size_t instrument) const {
    return dir_ / (std::to_string(instrument) + "-" + name);
}

std::vector<std::uint8_t> SimProcess::flash(std::size_t instrument) const {
    const std::string bytes = readFile(file("flash.bin", instrument));
    return {bytes.begin(), bytes.end()};
}

std::string SimProcess::summary(std::size_t instrument) const {
    return readFile(file("summary.txt", instrument));
}

} // namespace fwup::test
