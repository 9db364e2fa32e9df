/*
 * Tests the terminal input path. KeyDecoder turns raw key bytes into key events, and LineDecoder
 * turns piped input into line events that can span several reads.
 * TerminalFrontEnd::chooseConnection is driven through ScriptedIo, which returns one scripted
 * event per wait and records everything written. Each table row gets a fresh decoder or front end,
 * so rows do not affect one another.
 */
#include "app/ui/terminal/terminal_front_end.h"
#include "app/ui/terminal/terminal_io.h"

#include <deque>
#include <gtest/gtest.h>

namespace fwup::terminal {
namespace {

using Kind = InputEvent::Kind;

// Builds an event in brace order, kind then text. line() does the same for whole-line events.
InputEvent key(std::string text) {
    return {Kind::key, std::move(text)};
}
InputEvent line(std::string text) {
    return {Kind::line, std::move(text)};
}
// Shared expected value for end of input; its text is empty.
const InputEvent endOfInput{Kind::endOfInput, {}};

TEST(KeyDecoder, EnterEscapeAndSequences) {
    struct Row {
        std::string bytes;
        std::vector<InputEvent> keys;
    };
    // Each row is fed in a single decode call. "\r" and "\n" both become key("\n"), the arrow-up
    // and F1 sequences yield nothing, and a parameterised sequence between "a" and "b" is dropped
    // whole. 0x04 ends input, and 0x7f passes through as a key.
    const Row rows[] = {
        {"\r", {key("\n")}},
        {"\n", {key("\n")}},
        {"\x1b", {key("\x1b")}},
        {"\x1b[A", {}}, // arrow up
        {"\x1bOP", {}}, // F1
        {"a\x1b[1;5Cb", {key("a"), key("b")}},
        {"\x04", {endOfInput}},
        {"12\x7f", {key("1"), key("2"), key("\x7f")}},
    };
    for (const Row& row : rows) {
        KeyDecoder decoder;
        // PrintToString names the failing row with its control bytes shown as escapes.
        EXPECT_EQ(decoder.decode(row.bytes), row.keys) << testing::PrintToString(row.bytes);
    }
}

TEST(LineDecoder, LinesAcrossReadsAndAtTheEnd) {
    LineDecoder decoder;
    // A lone "\n" gives an empty line; "fir" is held until a later read completes it.
    EXPECT_EQ(decoder.decode("\nfir"), std::vector<InputEvent>{line("")});
    // "\r\n" ends a line just as "\n" does, and the carriage return is not kept. The trailing "la"
    // stays pending.
    EXPECT_EQ(decoder.decode("st\r\nq\nla"), (std::vector<InputEvent>{line("first"), line("q")}));
    // finish() flushes the unterminated tail as a last line, then adds endOfInput.
    EXPECT_EQ(decoder.finish(), (std::vector<InputEvent>{line("la"), endOfInput}));
}

// A terminal that hands out scripted input and keeps what is written.
class ScriptedIo final : public TerminalIo {
public:
    // The events are moved into a deque so that wait can hand them out from the front in script
    // order.
    ScriptedIo(bool keys, std::vector<InputEvent> input)
        : keys_(keys), input_(input.begin(), input.end()) {}
    // Both terminal flags follow keys_, so a row is either wholly interactive (key events) or
    // wholly piped (line events).
    bool inputIsTerminal() const override { return keys_; }
    bool outputIsTerminal() const override { return keys_; }
    bool colourWanted() const override { return false; }
    void write(std::string_view text) override { written += text; }
    void writeError(std::string_view text) override { errors += text; }
    // Ignores the timeout and returns at most one event per call. It returns an empty vector when
    // input is not wanted or the script has run out.
    std::vector<InputEvent> wait(int, bool readInput) override {
        if (!readInput || input_.empty()) return {};
        InputEvent next = input_.front();
        input_.pop_front();
        return {next};
    }
    void wake() override {}

    std::string written;
    std::string errors;

private:
    bool keys_;
    std::deque<InputEvent> input_;
};

TEST(ChooseConnection, NumberedListAnswers) {
    struct Row {
        const char* name;
        bool keys;
        bool autoPress;
        std::vector<InputEvent> input;
        int chosen;
    };
    // The last field is the 0-based index expected, or -1 when nothing is chosen. In
    // "wrongThenQuit", "3" is beyond the two ports and "x" is no number, so only "q" ends it, with
    // -1.
    const Row rows[] = {
        {"enterTakesTheFirst", false, false, {line("")}, 0},
        {"number", false, false, {line(" 2 ")}, 1},
        {"wrongThenQuit", false, false, {line("3"), line("x"), line("q")}, -1},
        {"endOfInput", false, false, {endOfInput}, -1},
        {"typedKeys", true, false, {key("2"), key("\n")}, 1},
        {"backspace", true, false, {key("1"), key("\x7f"), key("2"), key("\n")}, 1},
        {"escape", true, false, {key("1"), key("\x1b")}, -1},
        {"interrupt", true, false, {{Kind::interrupt, {}}}, -1},
        {"termination", false, false, {{Kind::termination, {}}}, -1},
        {"hangUp", true, false, {{Kind::hangUp, {}}}, -1},
        {"yesTakesTheFirst", false, true, {}, 0},
    };
    for (const Row& row : rows) {
        ScriptedIo io(row.keys, row.input);
        // With autoPress set, the "yesTakesTheFirst" row gets index 0 without any input at all.
        TerminalFrontEnd frontEnd(io, {.autoPress = row.autoPress});
        EXPECT_EQ(frontEnd.chooseConnection("Caption", {"ttyS0", "ttyUSB0"}, {}), row.chosen)
            << row.name;
        // Whatever the answer, every row must have printed the caption and a list numbered from 1.
        // So a typed "2" is index 1.
        EXPECT_NE(io.written.find("Caption\nSelect the connection:\n  1) ttyS0\n  2) ttyUSB0\n"),
                  std::string::npos)
            << row.name << "\n"
            << io.written;
    }
}

TEST(ChooseConnection, NoPortsNothingToChoose) {
    // An Enter is scripted, yet an empty port list still gives -1 along with the "(no serial port
    // found)" note.
    ScriptedIo io(false, {line("")});
    TerminalFrontEnd frontEnd(io, {});
    EXPECT_EQ(frontEnd.chooseConnection("", {}, {}), -1);
    EXPECT_NE(io.written.find("(no serial port found)"), std::string::npos);
}

} // namespace
} // namespace fwup::terminal
