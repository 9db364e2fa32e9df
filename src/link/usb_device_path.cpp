#include "link/usb_device_path.h"

#include "platform/text.h"

#include <optional>

namespace fwup {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::optional<unsigned> hexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// What strtoul(text, &end, 16) reads at the front of `text`: the value and the characters used
// (0 when no number is there). A "0x" without a digit after it is the number 0 alone.
struct HexNumber {
    unsigned long value = 0;
    std::size_t used = 0;
};

HexNumber readHex(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hexDigit(text[i + 2]))
        i += 2;
    const std::size_t first = i;
    unsigned long value = 0;
    while (i < text.size()) {
        const std::optional<unsigned> digit = hexDigit(text[i]);
        if (!digit) break;
        value = value * 16 + *digit;
        ++i;
    }
    if (i == first) return {};
    return {negative ? 0ul - value : value, i};
}

// The id of the first well-formed "<prefix>xxxx" part, tried at the start and at every later
// occurrence of the prefix's first letter; 0 when there is none.
std::uint16_t findId(std::string_view path, std::string_view prefix) {
    const char lower = static_cast<char>(prefix[0] - 'A' + 'a');
    for (std::size_t at = 0; at < path.size();) {
        if (startsWithIgnoreCase(path.substr(at), prefix)) {
            const HexNumber number = readHex(path.substr(at + prefix.size()));
            if (number.used == 4) return static_cast<std::uint16_t>(number.value);
        }
        const std::size_t next = path.find_first_of(std::string{prefix[0], lower}, at + 1);
        if (next == std::string_view::npos) break;
        at = next;
    }
    return 0;
}

} // namespace

UsbIds usbIdsFromDevicePath(std::string_view devicePath) {
    return {findId(devicePath, "VID_"), findId(devicePath, "PID_")};
}

} // namespace fwup
