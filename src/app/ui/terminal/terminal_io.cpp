/*
 * Turns raw input bytes into InputEvents. KeyDecoder is stateless and maps each byte of a
 * terminal's keys to a key or an end of input. LineDecoder keeps an unfinished line across decode
 * calls and emits each finished one, so finish() must come last to flush it.
 */
#include "app/ui/terminal/terminal_io.h"

namespace fwup::terminal {

std::vector<InputEvent> KeyDecoder::decode(std::string_view bytes) {
    std::vector<InputEvent> events;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            events.push_back({InputEvent::Kind::key, "\n"});
        } else if (c == '\x04') {
            events.push_back({InputEvent::Kind::endOfInput, {}});
        } else if (c == '\x1b') {
            // An arrow or function key sends ESC [ ... or ESC O x in one go; Escape alone is one
            // byte. Drop such sequences up to their final byte.
            if (i + 1 < bytes.size() && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
                // For ESC O x, moving i onto x lets the loop's ++i skip it; for ESC [ the scan
                // stops on the final byte ('@' to '~'), which ++i skips likewise.
                const bool csi = bytes[i + 1] == '[';
                i += 2;
                if (csi)
                    while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~'))
                        ++i;
                continue;
            }
            events.push_back({InputEvent::Kind::key, "\x1b"});
        } else {
            events.push_back({InputEvent::Kind::key, std::string(1, c)});
        }
    }
    return events;
}

std::vector<InputEvent> LineDecoder::decode(std::string_view bytes) {
    std::vector<InputEvent> events;
    for (char c : bytes) {
        if (c != '\n') {
            pending_ += c;
            continue;
        }
        // "ab\r\n" yields the line "ab", as "ab\n" does.
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        events.push_back({InputEvent::Kind::line, std::move(pending_)});
        // A moved-from string has no guaranteed contents; clearing it starts the next line empty.
        pending_.clear();
    }
    return events;
}

std::vector<InputEvent> LineDecoder::finish() {
    std::vector<InputEvent> events;
    if (!pending_.empty()) {
        if (pending_.back() == '\r') pending_.pop_back();
        events.push_back({InputEvent::Kind::line, std::move(pending_)});
        pending_.clear();
    }
    // Reported even when no line was pending.
    events.push_back({InputEvent::Kind::endOfInput, {}});
    return events;
}

} // namespace fwup::terminal
