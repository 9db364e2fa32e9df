#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fwup::test {

// A program (the updater, a tool) as a child process whose output is collected as it comes. Its
// standard input is /dev/null, a pipe, a pseudo-terminal that also takes its standard output
// (the controlling terminal of the program's session: it sees a terminal, "\x03" sent there is
// Ctrl-C), or closed altogether. Standard error always goes to a pipe of its own.
class ChildProcess {
public:
    enum class Input { none, pipe, terminal, closed };

    // `env` entries ("NAME=value") are added to the environment, which loses NO_COLOR first.
    ChildProcess(std::vector<std::string> argv, Input input, std::vector<std::string> env = {});
    ~ChildProcess(); // kills a program still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0 || exited_; }

    // Writes to the program's standard input (pipe or terminal).
    void send(std::string_view text);
    // Ends a piped standard input.
    void closeInput();
    // Closes our side of the terminal, as a dropped connection does: the program gets SIGHUP and
    // its input ends; what it writes from then on is lost.
    void hangUp();

    // Waits until the output holds `text` at or after `from`; false when the program ends or
    // the time runs out first.
    bool waitForOutput(std::string_view text, std::size_t from = 0, int timeoutMs = 60000);

    void interrupt() { signal(2); } // SIGINT
    void signal(int number);

    // Waits for the program to end and returns its exit code; -1 when it was ended by a signal
    // or did not end in time (it is killed then).
    int wait(int timeoutMs = 120000);

    const std::string& output() const { return out_; }
    const std::string& errors() const { return err_; }

private:
    void pump(int timeoutMs);
    bool reap();

    int pid_ = -1;
    bool exited_ = false;
    int exitCode_ = -1;
    int inFd_ = -1;  // our end of standard input
    int outFd_ = -1; // our end of standard output (the terminal's master side)
    int errFd_ = -1;
    std::string out_;
    std::string err_;
};

// Runs a program to its end with /dev/null as input: exit code and output.
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
RunResult runProgram(std::vector<std::string> argv, std::vector<std::string> env = {},
                     int timeoutMs = 120000);

} // namespace fwup::test
