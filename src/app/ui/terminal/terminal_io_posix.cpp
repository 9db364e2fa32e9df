// The terminal's operating-system side on POSIX: termios for single keys, ppoll for waiting on
// input, interrupts and wakes together, a self-pipe for signals.
#include "app/ui/terminal/terminal_io.h"
#include "app/ui/terminal/terminal_render.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace fwup::terminal {

namespace {

// The write end of the self-pipe for the signal handler: the one thing a handler can reach is
// static storage, and it may do no more than write() there.
std::atomic<int> signalPipe{-1};

// Ctrl-C, a termination request and the terminal going away: each is an event of its own, as the
// front end treats them differently while the instrument's flash is written. A resize of the
// terminal comes the same way.
constexpr std::array<int, 4> relayedSignals{SIGINT, SIGTERM, SIGHUP, SIGWINCH};

constexpr char interruptByte = 'I';
constexpr char terminationByte = 'T';
constexpr char hangUpByte = 'H';
constexpr char resizeByte = 'R';
constexpr char wakeByte = 'W';

char signalByte(int signal, const siginfo_t* info) {
    if (signal == SIGHUP) return hangUpByte;
    if (signal == SIGWINCH) return resizeByte;
    // The terminal's Ctrl-C comes from the kernel; a SIGINT that a process sent (kill, sigqueue,
    // raise) carries a code of 0 or below.
    const bool typed = signal == SIGINT && info && info->si_code > 0;
    return typed ? interruptByte : terminationByte;
}

void onSignal(int signal, siginfo_t* info, void*) {
    const int saved = errno;
    const int fd = signalPipe.load();
    if (fd >= 0) {
        const char byte = signalByte(signal, info);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

class StdTerminalIo final : public TerminalIo {
public:
    StdTerminalIo() {
        inputTty_ = ::isatty(STDIN_FILENO) == 1;
        outputTty_ = ::isatty(STDOUT_FILENO) == 1;
        colour_ = terminal::colourWanted(outputTty_, std::getenv("NO_COLOR"));
        const char* term = std::getenv("TERM");
        placesCursor_ = outputTty_ && !(term && std::string_view(term) == "dumb");

        if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;

        // A background job must leave its controlling terminal as it is (changing it would stop
        // the process); a terminal that is not the controlling one has no such rule.
        const pid_t owner = inputTty_ ? ::tcgetpgrp(STDIN_FILENO) : -1;
        const bool mayChange = inputTty_ && (owner < 0 || owner == ::getpgrp());
        if (mayChange && ::tcgetattr(STDIN_FILENO, &savedTermios_) == 0) {
            termios raw = savedTermios_;
            // Keys one by one, no echo; Ctrl-C still raises SIGINT, which we take below.
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            termiosSaved_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
        }

        // Interrupts are blocked in this thread and so in every thread started later; they are
        // let in only while wait() sleeps in ppoll. No link transfer on another thread is ever
        // interrupted by them, and the handler runs where it is expected.
        sigset_t interrupts;
        sigemptyset(&interrupts);
        for (int signal : relayedSignals)
            sigaddset(&interrupts, signal);
        pthread_sigmask(SIG_BLOCK, &interrupts, &savedMask_);
        waitMask_ = savedMask_;
        for (int signal : relayedSignals)
            sigdelset(&waitMask_, signal);

        int expected = -1;
        if (pipe_[1] >= 0 && signalPipe.compare_exchange_strong(expected, pipe_[1])) {
            ownsHandlers_ = true;
            struct sigaction action {};
            action.sa_sigaction = onSignal;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            for (std::size_t i = 0; i < relayedSignals.size(); ++i)
                sigaction(relayedSignals[i], &action, &savedActions_[i]);
        }
        // A reader that went away must not end the process in the middle of an update.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &savedPipe_);
    }

    ~StdTerminalIo() override {
        if (termiosSaved_) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTermios_);
        sigaction(SIGPIPE, &savedPipe_, nullptr);
        if (ownsHandlers_) {
            for (std::size_t i = 0; i < relayedSignals.size(); ++i)
                sigaction(relayedSignals[i], &savedActions_[i], nullptr);
            signalPipe.store(-1);
        }
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
        for (int fd : pipe_)
            if (fd >= 0) ::close(fd);
    }

    StdTerminalIo(const StdTerminalIo&) = delete;
    StdTerminalIo& operator=(const StdTerminalIo&) = delete;

    bool inputIsTerminal() const override { return inputTty_; }
    bool outputIsTerminal() const override { return outputTty_; }
    bool colourWanted() const override { return colour_; }
    std::optional<TerminalSize> size() const override {
        winsize size{};
        if (!placesCursor_ || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 ||
            size.ws_row == 0)
            return std::nullopt;
        return TerminalSize{size.ws_col, size.ws_row};
    }

    void write(std::string_view text) override { writeTo(STDOUT_FILENO, text); }
    void writeError(std::string_view text) override { writeTo(STDERR_FILENO, text); }

    std::vector<InputEvent> wait(int timeoutMs, bool readInput) override {
        std::vector<InputEvent> events;
        pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const nfds_t count = readInput && !inputEnded_ ? 2 : 1;
        if (timeoutMs < 0) timeoutMs = 0;
        const timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
        const int n = ::ppoll(fds, count, &timeout, &waitMask_);
        if (n < 0 && errno != EINTR) return events;

        // The handler may have run during ppoll (EINTR): its byte is in the pipe either way.
        char bytes[64];
        ssize_t got;
        while (pipe_[0] >= 0 && (got = ::read(pipe_[0], bytes, sizeof bytes)) > 0)
            for (ssize_t i = 0; i < got; ++i) {
                if (bytes[i] == interruptByte) events.push_back({InputEvent::Kind::interrupt, {}});
                if (bytes[i] == terminationByte)
                    events.push_back({InputEvent::Kind::termination, {}});
                if (bytes[i] == hangUpByte) events.push_back({InputEvent::Kind::hangUp, {}});
                if (bytes[i] == resizeByte) events.push_back({InputEvent::Kind::resize, {}});
            }

        if (n > 0 && count == 2 && (fds[1].revents & POLLNVAL) != 0) {
            inputEnded_ = true; // no standard input at all
            events.push_back({InputEvent::Kind::endOfInput, {}});
        } else if (n > 0 && count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char input[256];
            const ssize_t r = ::read(STDIN_FILENO, input, sizeof input);
            if (r > 0) {
                const std::string_view text(input, static_cast<std::size_t>(r));
                auto decoded = inputTty_ ? keys_.decode(text) : lines_.decode(text);
                events.insert(events.end(), decoded.begin(), decoded.end());
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                inputEnded_ = true;
                auto rest = inputTty_ ? std::vector<InputEvent>{{InputEvent::Kind::endOfInput, {}}}
                                      : lines_.finish();
                events.insert(events.end(), rest.begin(), rest.end());
            }
        }
        return events;
    }

    void wake() override {
        if (pipe_[1] < 0) return;
        const char byte = wakeByte;
        [[maybe_unused]] const ssize_t n = ::write(pipe_[1], &byte, 1);
    }

private:
    static void writeTo(int fd, std::string_view text) {
        while (!text.empty()) {
            const ssize_t n = ::write(fd, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return; // nobody reads any more: carry on without output
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    bool inputTty_ = false;
    bool outputTty_ = false;
    bool colour_ = false;
    bool placesCursor_ = false; // the output is a terminal that takes escape sequences
    bool inputEnded_ = false;
    int pipe_[2] = {-1, -1};
    termios savedTermios_{};
    bool termiosSaved_ = false;
    sigset_t savedMask_{};
    sigset_t waitMask_{};
    bool ownsHandlers_ = false;
    std::array<struct sigaction, relayedSignals.size()> savedActions_{};
    struct sigaction savedPipe_ {};
    KeyDecoder keys_;
    LineDecoder lines_;
};

} // namespace

std::unique_ptr<TerminalIo> makeStdTerminalIo() {
    return std::make_unique<StdTerminalIo>();
}

} // namespace fwup::terminal
