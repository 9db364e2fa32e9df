// What a person (or a script) types at the terminal front end, in arbitrary pieces: keys and
// lines must come out whole, without line ends, and nothing may be lost or read past.
#include "app/ui/terminal/terminal_io.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using fwup::terminal::InputEvent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte cuts the rest into pieces, as reads from a pipe or a terminal come.
    const std::size_t piece = data[0] % 16 + 1;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    fwup::terminal::KeyDecoder keys;
    fwup::terminal::LineDecoder lines;
    std::size_t lineBytes = 0;
    std::size_t lineEnds = 0;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const std::string_view part = text.substr(at, piece);
        for (const InputEvent& event : keys.decode(part))
            if (event.kind == InputEvent::Kind::key && event.text.size() != 1) std::abort();
        for (const InputEvent& event : lines.decode(part)) {
            if (event.kind != InputEvent::Kind::line) std::abort();
            if (event.text.find('\n') != std::string::npos) std::abort();
            lineBytes += event.text.size();
            ++lineEnds;
        }
    }
    const auto rest = lines.finish();
    if (rest.empty() || rest.back().kind != InputEvent::Kind::endOfInput) std::abort();
    for (const InputEvent& event : rest)
        if (event.kind == InputEvent::Kind::line) lineBytes += event.text.size();
    // Every byte is in a line but the line ends (and a CR before one).
    std::size_t newlines = 0;
    for (char c : text)
        newlines += c == '\n' ? 1 : 0;
    if (lineEnds != newlines || lineBytes > text.size() - newlines) std::abort();
    return 0;
}
