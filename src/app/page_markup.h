#pragma once

#include "app/wizard_view.h"
#include "engine/page_text.h"

#include <array>
#include <string>
#include <string_view>

namespace fwup {

// One line of page markup: an optional alignment mark ("<" left, "|" centre, ">" right; any
// other first character is text and the line is centred), then an optional colour mark "#RRGGBB"
// (hex digits in either case). A "#" not followed by six hex digits is not a colour mark: it
// stays in the text and the line gets the default colour. Tabs stay in the text.
PageLine parsePageLine(std::string_view line);

// The six text lines of a page text split at "\n": missing lines are empty, lines after the
// sixth are dropped, empty lines in between count. The text is cut to pageTextLimit first.
std::array<std::string, textLineCount> splitPageLines(std::string_view text);

// A page text as one line of words, as a station names a result by it: the text lines without
// their marks, blanks (tabs too) run together, empty lines left out.
std::string pageWords(std::string_view text);

// A button's label for a toolkit that reads "&" as the mark of a shortcut (FLTK, Win32): every
// "&" doubled, so that it shows as written and marks nothing.
std::string labelWithLiteralAmpersands(std::string_view label);

} // namespace fwup
