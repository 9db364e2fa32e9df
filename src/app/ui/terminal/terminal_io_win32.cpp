// The terminal's operating-system side on Windows: the console's key events (or the lines of a
// pipe or file) for input, a console control handler for Ctrl-C, Ctrl-Break and the console
// closing, and events to wake a wait.
#include "app/ui/terminal/terminal_io.h"
#include "app/ui/terminal/terminal_render.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>
#include <windows.h>

namespace fwup::terminal {

namespace {

// How often a pipe is looked at while a wait has nothing else to wake it: a pipe has no event
// to wait on.
constexpr DWORD pipePollMs = 20;

// The interrupt event for the console control handler, which runs on a thread of the system's,
// and whether what it reported asks the program to end (rather than a key typed).
std::atomic<HANDLE> interruptEvent{nullptr};
std::atomic<bool> terminationAsked{false};

BOOL WINAPI onConsoleControl(DWORD type) {
    // Ctrl-C and Ctrl-Break are typed at the console. The console closing, logoff and shutdown
    // end the process soon whatever it does: they stop a write at once, at its next block.
    const HANDLE event = interruptEvent.load();
    if (event == nullptr) return FALSE;
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) terminationAsked.store(true);
    SetEvent(event);
    return TRUE;
}

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() {
        if (handle_) CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// What a key event types: the bytes a terminal would send for it (Enter, Escape, a character).
std::string keyBytes(const KEY_EVENT_RECORD& key) {
    if (!key.bKeyDown) return {};
    if (key.wVirtualKeyCode == VK_RETURN) return std::string(key.wRepeatCount, '\n');
    if (key.wVirtualKeyCode == VK_ESCAPE) return std::string(key.wRepeatCount, '\x1b');
    const char c = key.uChar.AsciiChar;
    return c != 0 ? std::string(key.wRepeatCount, c) : std::string();
}

class StdTerminalIo final : public TerminalIo {
public:
    StdTerminalIo()
        : input_(GetStdHandle(STD_INPUT_HANDLE)), output_(GetStdHandle(STD_OUTPUT_HANDLE)),
          error_(GetStdHandle(STD_ERROR_HANDLE)),
          wakeEvent_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
          interrupt_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        inputTty_ = isConsole(input_);
        outputTty_ = isConsole(output_);
        inputKind_ = input_ == nullptr || input_ == INVALID_HANDLE_VALUE ? FILE_TYPE_UNKNOWN
                                                                         : GetFileType(input_);

        // Colours through the console's escape sequences, where it understands them.
        if (outputTty_ && GetConsoleMode(output_, &savedOutputMode_) &&
            SetConsoleMode(output_, savedOutputMode_ | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
            outputModeSaved_ = true;
        colour_ = terminal::colourWanted(outputTty_ && outputModeSaved_, std::getenv("NO_COLOR"));

        // Keys one by one, no echo; Ctrl-C still goes to the control handler.
        if (inputTty_ && GetConsoleMode(input_, &savedInputMode_) &&
            SetConsoleMode(input_, (savedInputMode_ &
                                    ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) |
                                       ENABLE_PROCESSED_INPUT))
            inputModeSaved_ = true;

        HANDLE expected = nullptr;
        if (interrupt_.get() && interruptEvent.compare_exchange_strong(expected, interrupt_.get()))
            ownsHandler_ = SetConsoleCtrlHandler(onConsoleControl, TRUE) != FALSE;
    }

    ~StdTerminalIo() override {
        if (ownsHandler_) SetConsoleCtrlHandler(onConsoleControl, FALSE);
        HANDLE mine = interrupt_.get();
        interruptEvent.compare_exchange_strong(mine, nullptr);
        if (inputModeSaved_) SetConsoleMode(input_, savedInputMode_);
        if (outputModeSaved_) SetConsoleMode(output_, savedOutputMode_);
    }

    StdTerminalIo(const StdTerminalIo&) = delete;
    StdTerminalIo& operator=(const StdTerminalIo&) = delete;

    bool inputIsTerminal() const override { return inputTty_; }
    bool outputIsTerminal() const override { return outputTty_; }
    bool colourWanted() const override { return colour_; }
    // Asked at every redraw: the console says nothing when it is resized.
    std::optional<TerminalSize> size() const override {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!outputModeSaved_ || !GetConsoleScreenBufferInfo(output_, &info)) return std::nullopt;
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
        if (columns <= 0 || rows <= 0) return std::nullopt;
        return TerminalSize{columns, rows};
    }

    void write(std::string_view text) override { writeTo(output_, text); }
    void writeError(std::string_view text) override { writeTo(error_, text); }

    std::vector<InputEvent> wait(int timeoutMs, bool readInput) override {
        std::vector<InputEvent> events;
        const bool reading = readInput && !inputEnded_;
        if (reading && !inputTty_ && inputKind_ != FILE_TYPE_PIPE) {
            // A file, the null device or no input at all: reading never waits.
            readAvailable(events);
            if (!events.empty()) return takeInterrupt(events);
        }
        const DWORD start = GetTickCount();
        const DWORD limit = static_cast<DWORD>(std::max(timeoutMs, 0));
        for (;;) {
            HANDLE handles[3] = {interrupt_.get(), wakeEvent_.get(), input_};
            const DWORD count = reading && inputTty_ ? 3 : 2;
            const DWORD elapsed = GetTickCount() - start;
            DWORD slice = elapsed >= limit ? 0 : limit - elapsed;
            const bool pipe = reading && inputKind_ == FILE_TYPE_PIPE;
            if (pipe) slice = std::min(slice, pipePollMs);
            const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, slice);
            if (woke == WAIT_OBJECT_0 + 2)
                readConsoleKeys(events);
            else if (pipe)
                readAvailable(events);
            if (woke == WAIT_OBJECT_0 || woke == WAIT_OBJECT_0 + 1 || !events.empty() ||
                woke == WAIT_FAILED || GetTickCount() - start >= limit)
                break;
        }
        return takeInterrupt(events);
    }

    void wake() override { SetEvent(wakeEvent_.get()); }

private:
    // An interrupt stays pending until a wait reports it.
    std::vector<InputEvent> takeInterrupt(std::vector<InputEvent>& events) {
        if (WaitForSingleObject(interrupt_.get(), 0) == WAIT_OBJECT_0) {
            ResetEvent(interrupt_.get());
            events.push_back({terminationAsked.exchange(false) ? InputEvent::Kind::termination
                                                               : InputEvent::Kind::interrupt,
                              {}});
        }
        return std::move(events);
    }

    void readConsoleKeys(std::vector<InputEvent>& events) {
        INPUT_RECORD records[32];
        DWORD count = 0;
        if (!ReadConsoleInputA(input_, records, 32, &count)) return;
        std::string bytes;
        for (DWORD i = 0; i < count; ++i)
            if (records[i].EventType == KEY_EVENT) bytes += keyBytes(records[i].Event.KeyEvent);
        auto decoded = keys_.decode(bytes);
        events.insert(events.end(), decoded.begin(), decoded.end());
    }

    // What a pipe holds now, or a file's next piece; the end of either ends the input.
    void readAvailable(std::vector<InputEvent>& events) {
        DWORD available = 0;
        if (inputKind_ == FILE_TYPE_PIPE &&
            PeekNamedPipe(input_, nullptr, 0, nullptr, &available, nullptr) && available == 0)
            return;
        char bytes[256];
        DWORD got = 0;
        const bool read = inputKind_ != FILE_TYPE_UNKNOWN &&
                          ReadFile(input_, bytes, sizeof bytes, &got, nullptr) && got > 0;
        if (read) {
            auto decoded = lines_.decode(std::string_view(bytes, got));
            events.insert(events.end(), decoded.begin(), decoded.end());
            return;
        }
        inputEnded_ = true;
        auto rest = lines_.finish();
        events.insert(events.end(), rest.begin(), rest.end());
    }

    static void writeTo(HANDLE handle, std::string_view text) {
        while (!text.empty()) {
            DWORD written = 0;
            const DWORD size = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 16));
            if (!WriteFile(handle, text.data(), size, &written, nullptr) || written == 0)
                return; // nobody reads any more: carry on without output
            text.remove_prefix(written);
        }
    }

    HANDLE input_;
    HANDLE output_;
    HANDLE error_;
    OwnedHandle wakeEvent_;
    OwnedHandle interrupt_;
    DWORD inputKind_ = FILE_TYPE_UNKNOWN;
    bool inputTty_ = false;
    bool outputTty_ = false;
    bool colour_ = false;
    bool inputEnded_ = false;
    DWORD savedInputMode_ = 0;
    DWORD savedOutputMode_ = 0;
    bool inputModeSaved_ = false;
    bool outputModeSaved_ = false;
    bool ownsHandler_ = false;
    KeyDecoder keys_;
    LineDecoder lines_;
};

} // namespace

std::unique_ptr<TerminalIo> makeStdTerminalIo() {
    return std::make_unique<StdTerminalIo>();
}

} // namespace fwup::terminal
