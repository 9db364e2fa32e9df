/*
 * Cuts page texts to their buffer limits and splits a string-table page at its first line break
 * into button label and text.
 */
#include "engine/page_text.h"

#include <algorithm>

namespace fwup {

std::string_view cutText(std::string_view text, std::size_t limit) {
    return text.substr(0, std::min(text.size(), limit));
}

std::optional<PageParts> splitPage(std::string_view page) {
    page = cutText(page, pageTextLimit);
    const std::size_t lineBreak = page.find('\n');
    // The line break itself goes into neither part.
    if (lineBreak == std::string_view::npos) return std::nullopt;
    return PageParts{std::string(page.substr(0, lineBreak)),
                     std::string(page.substr(lineBreak + 1))};
}

} // namespace fwup
