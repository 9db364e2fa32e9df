/*
 * Turns a snapshot of the wizard window into plain terminal text. renderPage builds each visible
 * page line through renderLine, which expands tabs with expandTabs, measures with displayWidth,
 * pads to the alignment and wraps the text in an ANSI colour from ansiColourCode. Width counts
 * UTF-8 characters, not bytes. wrapText and cutToColumns use that same count to fit words into a
 * line. renderHeader and renderProgress format the lines above and below the page.
 */
#include "app/ui/terminal/terminal_render.h"

#include <algorithm>

namespace fwup::terminal {

namespace {

constexpr int tabColumns = 8;
constexpr int defaultInk = 39;
constexpr std::string_view resetColour = "\x1b[0m";

std::string padded(std::string_view text, std::size_t before) {
    return std::string(before, ' ') + std::string(text);
}

} // namespace

// Lines are compared by alignment, colour and text, then the visibility flags and the button.
bool operator==(const PageSnapshot& a, const PageSnapshot& b) {
    for (std::size_t i = 0; i < a.lines.size(); ++i) {
        const PageLine& x = a.lines[i];
        const PageLine& y = b.lines[i];
        if (x.align != y.align || x.rgb != y.rgb || x.text != y.text) return false;
    }
    return a.visible == b.visible && a.buttonLabel == b.buttonLabel &&
           a.buttonVisible == b.buttonVisible;
}

bool colourWanted(bool outputIsTerminal, const char* noColor) {
    // A NO_COLOR set to the empty string counts as unset.
    return outputIsTerminal && (noColor == nullptr || noColor[0] == '\0');
}

std::string expandTabs(std::string_view text) {
    std::string out;
    std::size_t column = 0;
    for (char c : text) {
        if (c == '\t') {
            // At column 3 this appends 5 spaces to reach column 8; at column 8 it appends a full
            // 8.
            const std::size_t spaces = tabColumns - column % tabColumns;
            out.append(spaces, ' ');
            column += spaces;
            continue;
        }
        out += c;
        // Continuation bytes (10xxxxxx) do not advance the column.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;
    }
    return out;
}

std::size_t displayWidth(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The cut happens at the lead byte of the first character past the limit, so a kept multi-byte
// character stays whole: "héllo" with 2 columns gives "hé", 3 bytes.
std::string cutToColumns(std::string_view text, std::size_t columns) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (used == columns) return std::string(text.substr(0, i));
        ++used;
    }
    return std::string(text);
}

std::vector<std::string> wrapText(std::string_view text, std::size_t columns) {
    std::vector<std::string> lines;
    std::string line;
    // Runs of blanks are skipped. Text that is empty or all blanks gives no lines.
    for (std::size_t at = text.find_first_not_of(' '); at != std::string_view::npos;
         at = text.find_first_not_of(' ', at)) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = cutToColumns(text.substr(at, end - at), columns);
        at = end;
        // With 10 columns, "one two three" gives "one two" (7) and then "three", since 7 + 1 + 5 >
        // 10.
        if (!line.empty() && displayWidth(line) + 1 + displayWidth(word) <= columns) {
            line += " " + word;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        line = word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

int ansiColourCode(std::uint32_t rgb) {
    const int red = (rgb >> 16 & 0xFF) >= 0x80 ? 1 : 0;
    const int green = (rgb >> 8 & 0xFF) >= 0x80 ? 2 : 0;
    const int blue = (rgb & 0xFF) >= 0x80 ? 4 : 0;
    // 0xFF8000 sets red (1) and green (2), giving code 3 and ANSI 33; 0xFFFFFF gives 37.
    const int code = red | green | blue;
    return code == 0 ? defaultInk : 30 + code;
}

std::string renderLine(const PageLine& line, const RenderStyle& style) {
    const std::string text = expandTabs(line.text);
    const std::size_t width = displayWidth(text);
    // A negative column count counts as zero.
    const std::size_t columns = static_cast<std::size_t>(std::max(style.columns, 0));
    // A line wider than the page gets no padding and is not cut.
    const std::size_t room = width < columns ? columns - width : 0;
    std::size_t before = 0;
    // A 20-column centred line on 60 columns gets 20 spaces before it.
    if (line.align == Align::center) before = room / 2;
    if (line.align == Align::right) before = room;

    const int code = line.rgb ? ansiColourCode(*line.rgb) : defaultInk;
    // Text in the terminal's own ink gets no escape codes, so nothing needs resetting.
    if (!style.colour || code == defaultInk || text.empty()) return padded(text, before);
    return std::string(before, ' ') + "\x1b[" + std::to_string(code) + "m" + text +
           std::string(resetColour);
}

std::string renderPage(const PageSnapshot& page, const RenderStyle& style) {
    std::array<std::string, textLineCount> lines;
    std::size_t used = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!page.visible[i] || page.lines[i].text.empty()) continue;
        lines[i] = renderLine(page.lines[i], style);
        // Hidden or empty lines before the last shown one stay as empty strings and print as blank
        // lines.
        used = i + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < used; ++i)
        out += lines[i] + "\n";
    if (page.buttonVisible) {
        // The button line has no colour, so it always renders in the default ink.
        const PageLine button{Align::center, std::nullopt, "[Enter] " + page.buttonLabel};
        out += renderLine(button, style) + "\n";
    }
    return out;
}

std::string renderHeader(const HeaderSnapshot& header) {
    return "Device:           " + header.productName + "\n" +
           "New firmware:     " + header.newFirmware + "\n" +
           "Current firmware: " + header.currentFirmware + "\n";
}

std::string renderProgress(int percent, bool barVisible, std::string_view percentText) {
    percent = std::clamp(percent, 0, 100);
    const std::string number =
        percentText.empty() ? std::to_string(percent) + "%" : std::string(percentText);
    if (!barVisible) return number;
    // 40 percent of 40 columns fills 16 '#' and leaves 24 '-'.
    const int filled = percent * progressBarColumns / 100;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(progressBarColumns - filled), '-') + "] " + number;
}

} // namespace fwup::terminal
