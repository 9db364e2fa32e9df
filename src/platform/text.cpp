/*
 * Reads an int the way "%i" does, looking only at the first 15 characters: leading spaces, an
 * optional sign, then decimal digits, octal after a leading 0, or hexadecimal after 0x followed by
 * a hex digit.
 */
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>

namespace fwup {

std::optional<int> scanInteger(std::string_view text) {
    text = text.substr(0, std::min<std::size_t>(text.size(), 15));
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0)
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '0') {
        // "0x1A" reads from index 2 in base 16 and gives 26. "0x" alone or "0xg" keeps base 8 and
        // reads only the 0, so the result is 0.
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
    // No digits at all ("", "-", "abc") is an error. Characters after the digits are ignored, and
    // magnitudes above INT_MAX are refused, so "-2147483648" gives none.
    if (error != std::errc() || magnitude > static_cast<unsigned long long>(INT_MAX))
        return std::nullopt;
    const int value = static_cast<int>(magnitude);
    return negative ? -value : value;
}

} // namespace fwup
