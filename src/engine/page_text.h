#pragma once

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

// A page of the string table: the button label up to the first line break, the page text after
// it.
struct PageParts {
    std::string label;
    std::string text;
};

// Splits a page (cut to pageTextLimit first). None when it holds no line break: such an entry is
// not a page.
std::optional<PageParts> splitPage(std::string_view page);

} // namespace fwup
