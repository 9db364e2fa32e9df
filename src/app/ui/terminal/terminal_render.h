#pragma once

#include "app/wizard_view.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fwup::terminal {

// The page area as the window has it: 300 pixels of text are about this many columns.
inline constexpr int pageColumns = 60;
inline constexpr int progressBarColumns = 40;

struct RenderStyle {
    bool colour = false; // ANSI colours
    int columns = pageColumns;
};

// What the wizard window shows of a page: the six text lines and the button.
struct PageSnapshot {
    std::array<PageLine, textLineCount> lines{};
    std::array<bool, textLineCount> visible{};
    std::string buttonLabel;
    bool buttonVisible = false;

    friend bool operator==(const PageSnapshot& a, const PageSnapshot& b);
};

// The three name/value lines above the page.
struct HeaderSnapshot {
    std::string productName = "-";
    std::string newFirmware = "-";
    std::string currentFirmware = "-";

    friend bool operator==(const HeaderSnapshot&, const HeaderSnapshot&) = default;
};

// Colours go to a terminal only, and not when NO_COLOR is set to anything (no-color.org).
bool colourWanted(bool outputIsTerminal, const char* noColor);

// Tabs to the next multiple of eight columns, as a terminal would place them.
std::string expandTabs(std::string_view text);

// Columns a text takes (UTF-8 continuation bytes take none).
std::size_t displayWidth(std::string_view text);
// The beginning of `text` that takes at most `columns` columns, its characters whole.
std::string cutToColumns(std::string_view text, std::size_t columns);
// Words into lines of at most `columns` columns, at the blanks between them; a word longer than a
// line is cut.
std::vector<std::string> wrapText(std::string_view text, std::size_t columns);

// The ANSI foreground code for a colour: its nearest of the eight basic colours (each channel
// on from 0x80). Black, the window's ordinary ink, is the terminal's own ink: 39.
int ansiColourCode(std::uint32_t rgb);

// One page line within the page's columns: left, centred or right; the text in its colour when
// colours are on. No line end.
std::string renderLine(const PageLine& line, const RenderStyle& style);

// A page: the visible lines (hidden or empty ones as empty lines, trailing ones left out) and
// "[Enter] <label>" centred when the button shows. Each line ends with "\n"; nothing at all for
// a page that shows nothing.
std::string renderPage(const PageSnapshot& page, const RenderStyle& style);

// The header's three lines, values aligned.
std::string renderHeader(const HeaderSnapshot& header);

// The progress as one line without its end: "[#####-----] 40%". `percentText` (the window's
// percentage text) is shown when given, else the number; a hidden bar leaves only the text.
std::string renderProgress(int percent, bool barVisible, std::string_view percentText);

} // namespace fwup::terminal
