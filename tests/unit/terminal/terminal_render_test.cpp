/*
 * Tests the terminal renderer. renderLine aligns a page line within a width and wraps its text in
 * an ANSI colour, and ansiColourCode maps RGB to a basic foreground code. Column-aware cutting and
 * wrapping count a multi-byte UTF-8 character as one column, and colourWanted decides colour from
 * the terminal flag and a variable's value. renderPage, renderHeader and renderProgress build
 * whole outputs from these pieces.
 */
#include "app/ui/terminal/terminal_render.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace fwup::terminal {
namespace {

// Colours are packed as 0xRRGGBB.
constexpr std::uint32_t blue = 0x0000FF;
constexpr std::uint32_t red = 0xFF0000;

// Padding helper used to spell out expected alignment.
std::string spaces(std::size_t n) {
    return std::string(n, ' ');
}

struct LineCase {
    const char* name;
    PageLine line;
    bool colour;
    std::string drawn;
};

// Lets gtest print a failing case by its name rather than its bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class RenderLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(RenderLine, KeepsAlignmentAndColours) {
    const LineCase& c = GetParam();
    // Every case uses width 60. "Update did not succeed." is 23 columns, which leaves 37, so the
    // left padding is 18 (the half rounded down). "word" gets 28 spaces, a right-aligned "x" gets
    // 59, and a leading tab advances to column 8.
    EXPECT_EQ(renderLine(c.line, RenderStyle{c.colour, 60}), c.drawn);
}

// Each instance is named from its case's name field by the final lambda.
INSTANTIATE_TEST_SUITE_P(
    Table, RenderLine,
    ::testing::Values(
        // Page 412's steps: left, a tab to column 8, blue.
        LineCase{"leftBlue",
                 {Align::left, blue, "\t1) Disconnect"},
                 true,
                 "\x1b[34m" + spaces(8) + "1) Disconnect\x1b[0m"},
        LineCase{"leftBlueWithoutColours",
                 {Align::left, blue, "\t1) Disconnect"},
                 false,
                 spaces(8) + "1) Disconnect"},
        // Page 419: centred red; the padding stays outside the colour.
        LineCase{"centredRed",
                 {Align::center, red, "Update did not succeed."},
                 true,
                 spaces(18) + "\x1b[31mUpdate did not succeed.\x1b[0m"},
        LineCase{"centredPlain", {Align::center, std::nullopt, "word"}, true, spaces(28) + "word"},
        LineCase{"right", {Align::right, std::nullopt, "x"}, false, spaces(59) + "x"},
        // Black ink is the terminal's own.
        LineCase{"black", {Align::left, 0x000000, "ink"}, true, "ink"},
        LineCase{"tooWide",
                 {Align::right, std::nullopt, std::string(70, 'w')},
                 false,
                 std::string(70, 'w')},
        LineCase{"utf8Counted",
                 {Align::right, std::nullopt, "\xC3\xA4"},
                 false,
                 spaces(59) + "\xC3\xA4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnsiColour, NearestBasicColour) {
    // Pure primaries give 31, 32 and 34, and 0x808000 gives 33. 0x7F7FFF is still nearest blue and
    // white gives 37, while black and mid-grey give 39, the terminal's default.
    const std::pair<std::uint32_t, int> rows[] = {{0x0000FF, 34}, {0xFF0000, 31}, {0x00FF00, 32},
                                                  {0x808000, 33}, {0x7F7FFF, 34}, {0xFFFFFF, 37},
                                                  {0x000000, 39}, {0x7F7F7F, 39}};
    // std::hex prints a failing colour in hexadecimal.
    for (const auto& [rgb, code] : rows)
        EXPECT_EQ(ansiColourCode(rgb), code) << std::hex << rgb;
}

// Cut and wrapped by the columns a text takes: a character of several bytes is one and stays
// whole.
TEST(Columns, CutAndWrapped) {
    // Four columns keep "Grüß": the ü and the ß take two bytes each but one column each.
    EXPECT_EQ(cutToColumns("Grüße aus Köln", 4), "Grüß");
    EXPECT_EQ(cutToColumns("abc", 5), "abc");
    // Zero columns give an empty string.
    EXPECT_EQ(cutToColumns("abc", 0), "");
    // Runs of spaces collapse and the ends are trimmed. "Grüße aus" fills exactly 9 columns, so
    // "Köln" starts the next line.
    EXPECT_EQ(wrapText("  Grüße aus  Köln am Rhein ", 9),
              (std::vector<std::string>{"Grüße aus", "Köln am", "Rhein"}));
    // A word longer than the width is cut to the width, and the rest of it is dropped.
    EXPECT_EQ(wrapText("Donaudampfschiff", 5), (std::vector<std::string>{"Donau"}));
    // Text of spaces only yields no lines at all.
    EXPECT_TRUE(wrapText("   ", 5).empty());
}

TEST(ColourWanted, OnlyOnATerminalWithoutNoColor) {
    // Colour is on for a terminal when the second argument is null or empty. Any other value, or
    // no terminal, turns it off.
    EXPECT_TRUE(colourWanted(true, nullptr));
    EXPECT_TRUE(colourWanted(true, ""));
    EXPECT_FALSE(colourWanted(true, "1"));
    EXPECT_FALSE(colourWanted(false, nullptr));
}

// Fills the lines from index 0 and marks each one visible only when its text is non-empty. The
// remaining slots keep their defaults.
PageSnapshot page(std::initializer_list<PageLine> lines, std::string button, bool buttonVisible) {
    PageSnapshot p;
    std::size_t i = 0;
    for (const PageLine& line : lines) {
        p.lines[i] = line;
        p.visible[i] = !line.text.empty();
        ++i;
    }
    p.buttonLabel = std::move(button);
    p.buttonVisible = buttonVisible;
    return p;
}

TEST(RenderPage, LinesThenTheButton) {
    // Page 414: an empty first line, a blue line, the button "OK".
    const PageSnapshot found = page({{}, {Align::center, blue, "Connected."}}, "OK", true);
    // At width 20, "Connected." and "[Enter] OK" are 10 columns each, so each gets 5 spaces. The
    // hidden empty first line still leaves a blank row ahead of the visible one.
    EXPECT_EQ(renderPage(found, RenderStyle{true, 20}),
              "\n" + spaces(5) + "\x1b[34mConnected.\x1b[0m\n" + spaces(5) + "[Enter] OK\n");
    EXPECT_EQ(renderPage(found, RenderStyle{false, 20}),
              "\n" + spaces(5) + "Connected.\n" + spaces(5) + "[Enter] OK\n");
}

TEST(RenderPage, HiddenLinesAndButton) {
    PageSnapshot onlyButton = page({{Align::center, std::nullopt, "kept"}}, "Cancel", true);
    onlyButton.visible.fill(false);
    // With every line hidden, only the button is drawn: "[Enter] Cancel" is 14 columns, so it gets
    // (20-14)/2 = 3 spaces.
    EXPECT_EQ(renderPage(onlyButton, RenderStyle{false, 20}), spaces(3) + "[Enter] Cancel\n");

    const PageSnapshot noButton = page({{Align::left, std::nullopt, "a"}, {}, {}}, "OK", false);
    // Trailing hidden lines leave nothing, and a hidden button prints no row.
    EXPECT_EQ(renderPage(noButton, RenderStyle{false, 20}), "a\n");
    // A default snapshot renders as an empty string.
    EXPECT_EQ(renderPage(PageSnapshot{}, RenderStyle{false, 20}), "");
}

TEST(RenderHeader, ValuesAligned) {
    // Labels are padded to the longest one, "Current firmware:" (17 columns), plus one space, so
    // every value starts at column 18.
    EXPECT_EQ(renderHeader({"SWIFTPROBEnetline", "V2.0", "-"}),
              "Device:           SWIFTPROBEnetline\n"
              "New firmware:     V2.0\n"
              "Current firmware: -\n");
}

TEST(RenderProgress, BarAndPercentage) {
    // The bar has 40 cells: 40% gives 16 '#' and 24 '-'. With the bar off, only the given text
    // comes back.
    EXPECT_EQ(renderProgress(40, true, "40%"),
              "[" + std::string(16, '#') + std::string(24, '-') + "] 40%");
    EXPECT_EQ(renderProgress(40, false, "40%"), "40%");
    // The percentage is clamped to 0..100, and an empty text is replaced by the computed "N%".
    EXPECT_EQ(renderProgress(150, true, ""), "[" + std::string(40, '#') + "] 100%");
    EXPECT_EQ(renderProgress(-5, true, ""), "[" + std::string(40, '-') + "] 0%");
}

} // namespace
} // namespace fwup::terminal
