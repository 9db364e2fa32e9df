/*
 * Turns the station's heading, its instruments and a message into the lines of a table that fits
 * the terminal. Column widths come from every instrument, capped per column, and columns are
 * dropped from the end until the state keeps its minimum room. Each row is built as a Line of
 * toned parts, so one cut and one trim cover the whole row. The heading's lines come first, then
 * as many rows as fit (reordered when not all do), then a count of the hidden ones and the
 * message. The result is cut to the height.
 */
#include "app/ui/terminal/station_table.h"

#include "app/ui/terminal/terminal_render.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace fwup::terminal {

namespace {

using Tone = StationTile::Tone;

constexpr std::size_t gap = 2;
constexpr std::size_t messageLines = 3;
// Room the state keeps before columns are given up for it.
constexpr std::size_t stateMinimum = 24;
// The heading's two lines and the column heads.
constexpr std::size_t headingLines = 3;

constexpr std::uint32_t green = 0x00FF00;
constexpr std::uint32_t red = 0xFF0000;

// A line of parts, each in its tone, cut to a width as a whole.
class Line {
public:
    Line& add(std::string text, Tone tone = Tone::plain) {
        parts_.push_back({std::move(text), tone});
        return *this;
    }
    // Trailing blanks left out.
    std::string draw(std::size_t width, bool colour) const {
        std::vector<Part> cut;
        std::size_t used = 0;
        for (const Part& part : parts_) {
            // Each part gets only the columns the parts before it left over, so the line as a
            // whole fits the width.
            std::string text = cutToColumns(part.text, width - used);
            used += displayWidth(text);
            cut.push_back({std::move(text), part.tone});
        }
        while (!cut.empty()) {
            std::string& last = cut.back().text;
            // For a part of blanks only, find_last_not_of gives npos and npos + 1 wraps to 0, so
            // the whole text is erased and the part is dropped.
            last.erase(last.find_last_not_of(' ') + 1);
            if (!last.empty()) break;
            cut.pop_back();
        }
        std::string out;
        for (const Part& part : cut) {
            // Plain, uncoloured or empty parts are written bare, with no escape sequences around
            // them.
            if (!colour || part.tone == Tone::plain || part.text.empty()) {
                out += part.text;
                continue;
            }
            const int code = ansiColourCode(part.tone == Tone::good ? green : red);
            out += "\x1b[" + std::to_string(code) + "m" + part.text + "\x1b[0m";
        }
        return out;
    }

private:
    struct Part {
        std::string text;
        Tone tone;
    };
    std::vector<Part> parts_;
};

// `text` in `width` columns: cut, or filled with blanks.
std::string cell(const std::string& text, std::size_t width) {
    std::string out = cutToColumns(text, width);
    // The columns left over are filled with blanks, e.g. "AB" in 5 columns becomes "AB" and three
    // blanks.
    out.append(width - displayWidth(out), ' ');
    return out;
}

std::string clockText(std::chrono::seconds elapsed) {
    // A negative time shows as 0:00:00; 3725 s gives "1:02:05".
    const long long s = std::max<long long>(elapsed.count(), 0);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

struct Column {
    const char* head;
    // A pointer to the StationTile member this column shows.
    std::string StationTile::*field;
    std::size_t most; // columns at most
};

// In the order they are given up when the terminal is narrow: the last first.
constexpr std::array<Column, 4> columns{{{"PLACE", &StationTile::place, 24},
                                         {"SERIAL", &StationTile::serial, 16},
                                         {"BEFORE", &StationTile::before, 16},
                                         {"AFTER", &StationTile::after, 16}}};

} // namespace

std::vector<std::string> stationTable(const StationHeading& heading,
                                      const std::vector<StationTile>& rows,
                                      const std::string& message, TerminalSize size, bool colour) {
    // One column and one row are kept back; a size of 0 or 1 still gives 1.
    const std::size_t width = static_cast<std::size_t>(std::max(size.columns - 1, 1));
    const std::size_t height = static_cast<std::size_t>(std::max(size.rows - 1, 1));

    // Column widths by every instrument, shown or not, so that they do not change as rows come
    // and go.
    std::array<std::size_t, columns.size()> widths{};
    for (std::size_t c = 0; c < columns.size(); ++c) {
        widths[c] = displayWidth(columns[c].head);
        for (const StationTile& row : rows)
            widths[c] = std::max(widths[c], displayWidth(row.*columns[c].field));
        // A longer value is cut by cell to this cap.
        widths[c] = std::min(widths[c], columns[c].most);
    }
    std::size_t kept = columns.size();
    const auto used = [&] {
        std::size_t sum = 0;
        for (std::size_t c = 0; c < kept; ++c)
            sum += widths[c] + gap;
        return sum;
    };
    // With the widest columns (24, 16, 16, 16, each plus 2) and 79 columns: 80 + 24 > 79 drops
    // AFTER, 62 + 24 > 79 drops BEFORE, and 44 + 24 fits. PLACE is never dropped.
    while (kept > 1 && used() + stateMinimum > width)
        --kept;
    // `field` gives a column's text, so the same code draws the column heads and every
    // instrument's row.
    const auto rowLine = [&](const auto& field, const std::string& state, Tone tone) {
        Line line;
        for (std::size_t c = 0; c < kept; ++c)
            line.add(cell(field(columns[c]), widths[c]) + std::string(gap, ' '));
        return line.add(state, tone).draw(width, colour);
    };

    std::vector<std::string> out;
    {
        const std::string left =
            heading.product + "  package " + (heading.package.empty() ? "-" : heading.package);
        const std::string right = clockText(heading.elapsed);
        // The time at the right end where there is room for it.
        const std::size_t both = displayWidth(left) + displayWidth(right);
        // When both texts and a gap fit, the pad pushes the time to the right end; otherwise two
        // blanks, and draw cuts the line.
        const std::size_t pad = both + gap < width ? width - both : gap;
        out.push_back(Line().add(left + std::string(pad, ' ')).add(right).draw(width, colour));
        const StationScheduler::Counts& n = heading.counts;
        out.push_back(
            Line()
                .add("waiting " + std::to_string(n.waiting) + "  running " +
                     std::to_string(n.running) + "  ")
                .add("updated " + std::to_string(n.updated),
                     n.updated > 0 ? Tone::good : Tone::plain)
                .add("  ")
                .add("failed " + std::to_string(n.failed), n.failed > 0 ? Tone::bad : Tone::plain)
                .draw(width, colour));
        out.push_back(
            rowLine([](const Column& c) { return std::string(c.head); }, "STATE", Tone::plain));
    }

    std::vector<std::string> said = wrapText(message, width);
    if (said.size() > messageLines) said.resize(messageLines);
    // Rows get what is left after the heading and the message, or 0 when nothing is.
    const std::size_t room =
        height > headingLines + said.size() ? height - headingLines - said.size() : 0;
    std::vector<const StationTile*> shown;
    for (const StationTile& row : rows)
        shown.push_back(&row);
    std::size_t others = 0;
    if (shown.size() > room) {
        // Those still going in their order, then the newest results.
        std::stable_sort(shown.begin(), shown.end(),
                         [](const StationTile* a, const StationTile* b) {
                             // An endedOrder of 0 marks one still going: those come first, then
                             // the highest endedOrder. The sort is stable, so rows that tie keep
                             // their order.
                             if ((a->endedOrder == 0) != (b->endedOrder == 0))
                                 return a->endedOrder == 0;
                             return a->endedOrder > b->endedOrder;
                         });
        // One line is kept for the count of the others: with room 5 and 9 instruments, 4 rows show
        // and "+5 more not shown" follows.
        const std::size_t fit = room > 0 ? room - 1 : 0;
        others = shown.size() - fit;
        shown.resize(fit);
    }
    for (const StationTile* row : shown)
        out.push_back(
            rowLine([row](const Column& c) { return (*row).*c.field; }, row->state, row->tone));
    // With no room at all there is no line for the count either.
    if (others > 0 && room > 0)
        out.push_back(
            Line().add("+" + std::to_string(others) + " more not shown").draw(width, colour));
    for (const std::string& line : said)
        out.push_back(line);
    // The heading alone can exceed a height under 3; this cuts it.
    if (out.size() > height) out.resize(height);
    return out;
}

} // namespace fwup::terminal
