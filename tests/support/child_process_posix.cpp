/*
 * Starts a program with posix_spawn in a session of its own, with standard error on a pipe and
 * standard output on a pipe or on a pseudo-terminal whose master also carries the input.
 * waitForOutput and wait both drive pump, which reads at most one chunk per stream per round and
 * closes a stream once it ends, and reap, which stores the exit status once waitpid reports it.
 * When a pipe, the terminal or the spawn fails, the constructor leaves pid_ at -1, so started()
 * stays false and wait returns -1 at once.
 */
#include "support/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace fwup::test {

namespace {

using Clock = std::chrono::steady_clock;

// Marks the descriptor -1 after closing it, so later calls and the destructor do nothing with it.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Every NO_COLOR entry of the test's own environment is dropped, but a NO_COLOR=... given in
// `extra` is appended after that and so reaches the program.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "NO_COLOR=", 9) != 0) env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The pointers stay valid only while `words` lives unchanged; the trailing null ends the list, as
// posix_spawn's argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> list;
    for (std::string& w : words)
        list.push_back(w.data());
    list.push_back(nullptr);
    return list;
}

} // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, Input input,
                           std::vector<std::string> env) {
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return;
    int child[2] = {-1, -1}; // the child's standard input and output
    int outPipe[2] = {-1, -1};
    int inPipe[2] = {-1, -1};
    int master = -1;
    int slave = -1;
    char slaveName[64] = {};

    if (input == Input::terminal) {
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 100;
        // The window starts at 40 rows by 100 columns; close-on-exec on both ends keeps the
        // program from holding extra copies of them.
        if (::openpty(&master, &slave, slaveName, nullptr, &size) != 0) return;
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        child[1] = slave;
        // One master descriptor serves both directions; inFd_ == outFd_ is how send, closeInput,
        // hangUp, pump and the destructor recognise terminal mode.
        inFd_ = outFd_ = master;
    } else {
        if (::pipe2(outPipe, O_CLOEXEC) != 0) return;
        child[1] = outPipe[1];
        outFd_ = outPipe[0];
        // With Input::none or Input::closed, inFd_ stays -1, so send and closeInput do nothing.
        if (input == Input::pipe) {
            if (::pipe2(inPipe, O_CLOEXEC) != 0) return;
            child[0] = inPipe[0];
            inFd_ = inPipe[1];
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input == Input::terminal)
        // Opened after the new session is made (below): the terminal becomes the program's
        // controlling one, so Ctrl-C typed there is its SIGINT, and closing our side hangs it up.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, slaveName, O_RDWR, 0);
    else if (child[0] >= 0)
        posix_spawn_file_actions_adddup2(&actions, child[0], STDIN_FILENO);
    else if (input == Input::closed)
        posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // dup2 clears close-on-exec on the copy it makes, so the close-on-exec originals still reach
    // the program as standard output and error.
    posix_spawn_file_actions_adddup2(&actions, child[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // A session of its own: signals for the test's terminal don't reach it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    // argv and envWords must outlive posix_spawn, since args and envp point into them; args[0] is
    // used as a path, because posix_spawn does not search PATH.
    std::vector<std::string> envWords = environment(env);
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = pointers(envWords);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data()) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    ::close(errPipe[1]);
    errFd_ = errPipe[0];
    // Dropping our copies of the program's ends lets a read see end of file, or EIO on the
    // terminal, once the program and its children close theirs.
    closeFd(slave);
    closeFd(outPipe[1]);
    closeFd(inPipe[0]);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // In terminal mode the two fields hold the same master, which is closed once through outFd_.
    if (inFd_ != outFd_) closeFd(inFd_);
    closeFd(outFd_);
    closeFd(errFd_);
}

// Retries after EINTR and carries on after partial writes; any other failure drops the rest of the
// text. It blocks while a pipe is full and unread.
void ChildProcess::send(std::string_view text) {
    while (inFd_ >= 0 && !text.empty()) {
        const ssize_t n = ::write(inFd_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// A terminal's shared descriptor is left alone here; hangUp closes it.
void ChildProcess::closeInput() {
    if (inFd_ >= 0 && inFd_ != outFd_) closeFd(inFd_);
}

// Acts only in terminal mode; poll ignores the -1 left in outFd_, so nothing is read from then on.
void ChildProcess::hangUp() {
    if (inFd_ < 0 || inFd_ != outFd_) return;
    inFd_ = -1;
    closeFd(outFd_);
}

// Waits up to timeoutMs, then reads at most 4096 bytes from each ready stream; after EINTR the
// stream stays open for the next round.
void ChildProcess::pump(int timeoutMs) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0) return;
    int* owners[2] = {&outFd_, &errFd_};
    std::string* sinks[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // End of output (a terminal whose program has gone reports EIO).
            if (*owners[i] == inFd_) inFd_ = -1;
            // Clearing inFd_ first in terminal mode keeps send and the destructor off the closed
            // shared descriptor.
            closeFd(*owners[i]);
        }
    }
}

// Returns false while the program runs, true once its status is collected and on every later call.
bool ChildProcess::reap() {
    if (pid_ <= 0) return exited_;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    exited_ = true;
    // exit(3) gives 3; death by a signal gives -1.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

bool ChildProcess::waitForOutput(std::string_view text, std::size_t from, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A match that lies wholly before `from` doesn't count: with out_ "abc", text "a" and from
        // 1, it returns false.
        if (out_.size() > from && out_.find(text, from) != std::string::npos) return true;
        if (Clock::now() >= deadline) return false;
        // A closed output alone doesn't end the wait, because the program may still be running.
        if (outFd_ < 0 && reap()) return false;
        pump(20);
    }
}

void ChildProcess::signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
}

// After the exit, up to 50 more 20 ms rounds, about a second, collect output still in the pipes.
// On timeout exited_ stays false.
int ChildProcess::wait(int timeoutMs) {
    // A program that could not be started has nothing to wait for; above all, -1 must never
    // reach kill(), for which it means every process there is.
    if (!started()) return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!reap()) {
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        pump(20);
    }
    // What the program wrote just before it ended.
    for (int i = 0; i < 50 && (outFd_ >= 0 || errFd_ >= 0); ++i)
        pump(20);
    return exitCode_;
}

// Input is /dev/null; a program that cannot start gives -1 and empty output.
RunResult runProgram(std::vector<std::string> argv, std::vector<std::string> env, int timeoutMs) {
    ChildProcess process(std::move(argv), ChildProcess::Input::none, std::move(env));
    RunResult result;
    result.exitCode = process.wait(timeoutMs);
    result.out = process.output();
    result.err = process.errors();
    return result;
}

} // namespace fwup::test
