#pragma once

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fwup {

// Names, transport and family names and command-line words compare without regard to case.
inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// True when `text` begins with `prefix`, without regard to case; a shorter text never does.
inline bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// The words of a whole command line as the program reads it: at most its first 1023
// characters, split at spaces only (a run of spaces is one separator, quotes mean nothing), the
// first word (the program's path) left out. The system writes that path in double quotes when it
// holds a space ("C:\Program Files\..."): a quoted path is one word up to its closing quote.
inline std::vector<std::string> commandWords(std::string_view commandLine) {
    commandLine = commandLine.substr(0, std::min<std::size_t>(commandLine.size(), 1023));
    std::vector<std::string> words;
    std::size_t pos = 0;
    bool first = true;
    while (pos < commandLine.size()) {
        while (pos < commandLine.size() && commandLine[pos] == ' ')
            ++pos;
        if (pos >= commandLine.size()) break;
        std::size_t end = commandLine.find(' ', pos);
        if (first && commandLine[pos] == '"') {
            const std::size_t close = commandLine.find('"', pos + 1);
            end = close == std::string_view::npos ? close : commandLine.find(' ', close);
        }
        if (end == std::string_view::npos) end = commandLine.size();
        if (!first) words.emplace_back(commandLine.substr(pos, end - pos));
        first = false;
        pos = end;
    }
    return words;
}

// Text that came from a device (its name, its configuration code, what its application
// answered), made safe to show: printable ASCII stays, everything else (control characters such
// as the escape that would start a terminal sequence, bytes above 0x7E) becomes "?".
inline std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    return out;
}

// A number in a string-table setting (a preset port index, a USB product id), read like "%i":
// decimal, octal after a leading 0, hexadecimal after 0x; only the first 15 characters count.
// None when no number can be read.
inline std::optional<int> parseSettingNumber(std::string_view text) {
    text = text.substr(0, std::min<std::size_t>(text.size(), 15));
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0)
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '0') {
        const bool hexPrefix = i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
                               std::isxdigit(static_cast<unsigned char>(text[i + 2])) != 0;
        if (hexPrefix) {
            base = 16;
            i += 2;
        } else {
            base = 8; // the leading 0 is itself an octal digit
        }
    }
    unsigned long long magnitude = 0;
    const auto [end, error] =
        std::from_chars(text.data() + i, text.data() + text.size(), magnitude, base);
    (void)end;
    if (error != std::errc() || magnitude > static_cast<unsigned long long>(INT_MAX))
        return std::nullopt;
    const int value = static_cast<int>(magnitude);
    return negative ? -value : value;
}

} // namespace fwup
