#pragma once

#include "app/wizard_view.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fwup {

// Page texts pass through 512-byte buffers and button labels loaded by id through 64-byte ones;
// longer texts are cut, as the string loader would.
inline constexpr std::size_t pageTextLimit = 511;
inline constexpr std::size_t buttonLabelLimit = 63;

// The first `limit` characters of `text`.
std::string_view cutText(std::string_view text, std::size_t limit);

// One line of page markup: an optional alignment mark ("<" left, "|" centre, ">" right; any
// other first character is text and the line is centred), then an optional colour mark "#RRGGBB"
// (hex digits in either case). A "#" not followed by six hex digits is not a colour mark: it
// stays in the text and the line gets the default colour. Tabs stay in the text.
PageLine parsePageLine(std::string_view line);

// The six text lines of a page text split at "\n": missing lines are empty, lines after the
// sixth are dropped, empty lines in between count. The text is cut to pageTextLimit first.
std::array<std::string, textLineCount> splitPageLines(std::string_view text);

// A page: the button label up to the first line break, the page text after it.
struct PageParts {
    std::string label;
    std::string text;
};

// Splits a page (cut to pageTextLimit first). None when it holds no line break: such an entry is
// not a page.
std::optional<PageParts> splitPage(std::string_view page);

} // namespace fwup
