#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fwup::terminal {

// Something the person at the terminal did.
struct InputEvent {
    enum class Kind {
        key,         // one key on a terminal: "\n" Enter, "\x1b" Escape, or the character typed
        line,        // one line read from a pipe or file, without its line end
        endOfInput,  // the input has ended (or Ctrl-D on a terminal)
        interrupt,   // Ctrl-C (or Ctrl-Break) typed at the terminal
        termination, // another process asks the program to end (SIGTERM, a SIGINT it sent)
        hangUp,      // the terminal has gone away (SIGHUP)
        resize,      // the terminal's size has changed (POSIX: SIGWINCH; Windows tells none)
    };
    Kind kind;
    std::string text;

    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// Whether `kind` is a signal to stop: Ctrl-C, a termination request or a hang-up.
constexpr bool isInterruption(InputEvent::Kind kind) {
    return kind == InputEvent::Kind::interrupt || kind == InputEvent::Kind::termination ||
           kind == InputEvent::Kind::hangUp;
}

// A terminal's size in characters.
struct TerminalSize {
    int columns = 0;
    int rows = 0;

    friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// The process's terminal as the front end sees it: standard output to write to, standard input to
// read from (key by key on a terminal, line by line otherwise) and interrupts. Only one thread
// writes and waits; wake() may come from any thread.
class TerminalIo {
public:
    virtual ~TerminalIo() = default;

    virtual bool inputIsTerminal() const = 0;
    virtual bool outputIsTerminal() const = 0;
    // Colours only on a terminal, and not when NO_COLOR is set to anything.
    virtual bool colourWanted() const = 0;
    // The size of the terminal that standard output goes to, as it is now; none where the output
    // is no terminal or one that cannot place the cursor (a console without escape sequences,
    // TERM=dumb), or where it tells no size.
    virtual std::optional<TerminalSize> size() const { return std::nullopt; }

    virtual void write(std::string_view text) = 0;
    // Standard error: what is said beside the pages (notices, problems).
    virtual void writeError(std::string_view text) = 0;

    // Waits up to `timeoutMs` for input (only when `readInput`), an interrupt or a wake();
    // returns what arrived, possibly nothing.
    virtual std::vector<InputEvent> wait(int timeoutMs, bool readInput) = 0;

    // Ends a wait early, from any thread.
    virtual void wake() = 0;
};

// Standard input and output of this process. Switches a terminal's input to single keys without
// echo and takes over Ctrl-C, termination requests and the terminal's hang-up (they arrive as
// events of their own) for the object's life; everything is restored when it goes. Output that
// nobody reads any more (a terminal that hung up, a closed pipe) is dropped. Create it before any
// other thread starts. Each platform provides it (terminal_io_<os>.cpp).
std::unique_ptr<TerminalIo> makeStdTerminalIo();

// Turns the bytes a terminal sends into keys: Enter, Escape (alone, not the start of an arrow or
// function key's sequence, which is dropped), Ctrl-D as the end of input, everything else one
// character each.
class KeyDecoder {
public:
    std::vector<InputEvent> decode(std::string_view bytes);
};

// Turns piped input into lines ("\n" or "\r\n" ends one); at the end of input a last unfinished
// line still counts.
class LineDecoder {
public:
    std::vector<InputEvent> decode(std::string_view bytes);
    std::vector<InputEvent> finish();

private:
    std::string pending_;
};

} // namespace fwup::terminal
