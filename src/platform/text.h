#pragma once

#include <cctype>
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

} // namespace fwup
