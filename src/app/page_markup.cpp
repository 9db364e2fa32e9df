/*
 * Turns page markup into display lines and flattens a page into plain words for a station's
 * records. splitPageLines cuts the text to pageTextLimit and yields the six lines, parsePageLine
 * strips each line's alignment and colour marks, and pageWords runs both over a page and joins
 * what is left with single spaces. labelWithLiteralAmpersands is separate: it prepares button
 * labels for toolkits that treat "&" as a shortcut mark.
 */
#include "app/page_markup.h"

#include <algorithm>

namespace fwup {

namespace {

// The digit's value 0 to 15 in either case, or -1, so that a caller can tell a character that is
// not hex.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The colour of a "#RRGGBB" mark at the start of `text`, none when there is no complete mark.
std::optional<std::uint32_t> colourMark(std::string_view text) {
    if (text.size() < 7 || text.front() != '#') return std::nullopt;
    std::uint32_t rgb = 0;
    for (std::size_t i = 1; i < 7; ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0) return std::nullopt;
        // Each digit shifts in four bits: "#1A2B3C" builds 0x1A2B3C.
        rgb = rgb << 4 | static_cast<std::uint32_t>(digit);
    }
    return rgb;
}

} // namespace

PageLine parsePageLine(std::string_view line) {
    PageLine result;
    // An empty line keeps the default alignment and colour and has empty text.
    if (!line.empty()) {
        switch (line.front()) {
        case '<':
            result.align = Align::left;
            line.remove_prefix(1);
            break;
        case '|':
            result.align = Align::center;
            line.remove_prefix(1);
            break;
        case '>':
            result.align = Align::right;
            line.remove_prefix(1);
            break;
        default:
            break;
        }
    }
    // The colour mark is looked for only after any alignment mark is gone, so "|#FF0000Hi" is
    // centred, coloured and reads "Hi"; the seven characters removed are "#" and the six digits.
    if (const std::optional<std::uint32_t> rgb = colourMark(line)) {
        result.rgb = rgb;
        line.remove_prefix(7);
    }
    result.text = std::string(line);
    return result;
}

std::array<std::string, textLineCount> splitPageLines(std::string_view text) {
    text = cutText(text, pageTextLimit);
    std::array<std::string, textLineCount> lines;
    for (std::string& line : lines) {
        // On the last line find gives npos, substr takes the rest, and the break leaves the
        // remaining lines empty.
        const std::size_t end = text.find('\n');
        line = std::string(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string pageWords(std::string_view text) {
    constexpr std::string_view blanks = " \t";
    std::string words;
    for (const std::string& line : splitPageLines(text)) {
        const std::string lineText = parsePageLine(line).text;
        // Each pass starts at the next non-blank, ends at the next blank or the line's end (min
        // clamps npos), and resumes from there.
        for (std::size_t at = lineText.find_first_not_of(blanks); at != std::string::npos;
             at = lineText.find_first_not_of(blanks, at)) {
            const std::size_t end = std::min(lineText.find_first_of(blanks, at), lineText.size());
            // One space between words, across line ends too; an empty line adds nothing.
            if (!words.empty()) words += ' ';
            words += lineText.substr(at, end - at);
            at = end;
        }
    }
    return words;
}

std::string labelWithLiteralAmpersands(std::string_view label) {
    std::string shown;
    for (char c : label) {
        // "A&B" becomes "A&&B".
        if (c == '&') shown += '&';
        shown += c;
    }
    return shown;
}

} // namespace fwup
