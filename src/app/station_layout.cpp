/*
 * Lays out and fills in the station window, in pixels and text, apart from any toolkit.
 * stationLayout places the heading, message line, button, an optional results panel and a grid of
 * tiles, and tileParts splits one tile into four text lines and a progress bar, which tileLines,
 * headingLines, messageLine and resultLine fill from a StationBoard. StopControl turns presses of
 * the button into a stop, a question first while a flash is written, or a close, and DrawPacer
 * spaces redraws at least `every` apart. writeShownStation dumps what the window shows to the file
 * named by FWUP_STATION_WINDOW_STATE.
 */
#include "app/station_layout.h"

#include "engine/run_result.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace fwup {

namespace {

using Rect = StationLayout::Rect;

std::string orDash(const std::string& text) {
    return text.empty() ? "-" : text;
}

} // namespace

StationLayout stationLayout(int width, int height, std::size_t tiles, bool withResults) {
    using L = StationLayout;
    StationLayout layout;
    // The inner width stays at least 1 even when the window is narrower than both margins.
    const int inner = std::max(width - 2 * L::margin, 1);
    layout.heading = {L::margin, L::margin, inner, 2 * L::lineHeight};
    layout.message = {L::margin, layout.heading.y + layout.heading.h, inner, L::lineHeight};
    layout.button = {width - L::margin - L::buttonWidth, height - L::margin - L::buttonHeight,
                     L::buttonWidth, L::buttonHeight};
    const int top = layout.message.y + layout.message.h + L::gap;
    // The tiles get what is left between the message line and the button, a gap away from each.
    int bottom = layout.button.y - L::gap;
    if (withResults) {
        // The results panel is resultLines + 1 line heights tall and is taken from the bottom of
        // the tile area.
        const int h = (1 + L::resultLines) * L::lineHeight;
        layout.results = {L::margin, bottom - h, inner, h};
        bottom = layout.results.y - L::gap;
    }
    // The tile area's height never goes below zero.
    layout.tileArea = {L::margin, top, inner, std::max(bottom - top, 0)};
    if (tiles == 0) return layout;

    const int n = static_cast<int>(tiles);
    // Of the column counts whose rows fit the area, the one with the largest tiles (the wider
    // grid where two are alike); with none that fits, the one that leaves the tiles the most
    // height.
    const auto size = [&](int c) {
        // Rows round up: 7 tiles in 3 columns take 3 rows.
        const int rows = (n + c - 1) / c;
        return std::pair{
            std::min(L::tileMaxWidth, (layout.tileArea.w - (c - 1) * L::gap) / c),
            std::min(L::tileMaxHeight, (layout.tileArea.h - (rows - 1) * L::gap) / rows)};
    };
    int columns = 1;
    long best = -1;
    int bestShort = -1;
    for (int c = 1; c <= n; ++c) {
        const auto [w, h] = size(c);
        // Width only shrinks as columns are added, so the first count that is too narrow ends the
        // search.
        if (w < L::tileMinWidth) break;
        if (h >= L::tileMinHeight) {
            // ">=" lets a later, wider grid win a tie in area.
            if (static_cast<long>(w) * h >= best) {
                best = static_cast<long>(w) * h;
                columns = c;
            }
        } else if (best < 0 && h > bestShort) {
            bestShort = h;
            columns = c;
        }
    }
    // When nothing fits, tiles are raised to the minimum size and may overflow the area; fits says
    // so. If even one column is too narrow, columns stays 1.
    auto [w, h] = size(columns);
    layout.fits = w >= L::tileMinWidth && h >= L::tileMinHeight;
    w = std::max(w, L::tileMinWidth);
    h = std::max(h, L::tileMinHeight);
    const int gridWidth = columns * w + (columns - 1) * L::gap;
    // The grid is centred across the area, or starts at its left edge when wider.
    const int left = layout.tileArea.x + std::max((layout.tileArea.w - gridWidth) / 2, 0);
    for (int k = 0; k < n; ++k)
        layout.tiles.push_back({left + k % columns * (w + L::gap),
                                layout.tileArea.y + k / columns * (h + L::gap), w, h});
    return layout;
}

TileParts tileParts(const Rect& tile) {
    using L = StationLayout;
    constexpr int pad = 6;
    constexpr int barHeight = 10;
    TileParts parts;
    int y = tile.y + pad;
    for (int k = 0; k < 4; ++k) {
        parts.lines.push_back({tile.x + pad, y, tile.w - 2 * pad, L::lineHeight});
        y += L::lineHeight;
        // The progress bar sits under the third line, pushing the fourth line down by its height
        // and 4 pixels.
        if (k == 2) {
            parts.bar = {tile.x + pad, y + 1, tile.w - 2 * pad, barHeight};
            y += barHeight + 4;
        }
    }
    return parts;
}

std::vector<std::string> tileLines(const StationTile& tile) {
    std::string phase = tile.phase;
    if (tile.percent) phase += " " + std::to_string(*tile.percent) + "%";
    // The lines are place with serial, firmware before and after ("-" unread), the phase with any
    // percent, and the state.
    return {tile.place + (tile.serial.empty() ? "" : "  sn:" + tile.serial),
            orDash(tile.before) + " -> " + orDash(tile.after), phase,
            // While its flash is written the phase line and the bar say it all.
            tile.percent ? std::string() : tile.state};
}

std::vector<std::string> headingLines(const StationBoard& board) {
    const StationScheduler::Counts& n = board.counts;
    return {board.product + "    package " + orDash(board.package),
            "waiting " + std::to_string(n.waiting) + "    running " + std::to_string(n.running) +
                "    updated " + std::to_string(n.updated) + "    failed " +
                std::to_string(n.failed)};
}

std::string messageLine(const StationBoard& board) {
    // Precedence: the summary once done, then what was said, then the prompt while new instruments
    // are taken, else nothing.
    if (board.done) return "Done: " + board.summary;
    if (!board.said.empty()) return board.said;
    if (board.takesNew) return "Waiting for instruments: plug one in to update it.";
    return {};
}

std::string resultLine(const StationTile& tile) {
    // The time of day in UTC, as the station's plain lines give it.
    const std::string when = utcText(tile.endedAt);
    const std::size_t t = when.find('T');
    // Keeps what follows "T", the time of day, or the whole text when there is no "T".
    const std::string time = t == std::string::npos ? when : when.substr(t + 1);
    return time + "  " + tile.place + "  sn:" + orDash(tile.serial) + "  " + orDash(tile.before) +
           " -> " + orDash(tile.after) + "  " + tile.state;
}

void StopControl::pressed(const StationBoard& board, bool closing, const std::function<bool()>& ask,
                          const std::function<void()>& stop) {
    // A press while the question is open is ignored.
    if (asking_) return;
    // Once the station is done the button closes the window and stops nothing.
    if (board.done) {
        closed_ = true;
        return;
    }
    // While a flash is written the user is asked first; a no leaves everything running.
    if (board.writing) {
        asking_ = true;
        const bool yes = ask();
        asking_ = false;
        if (!yes) return;
    }
    // Records whether the window should close once the stop has finished the station.
    closeWhenDone_ = closing;
    stop();
}

bool StopControl::closes(const StationBoard& board) {
    // Once set, closed_ stays set.
    closed_ = closed_ || (board.done && closeWhenDone_);
    return closed_;
}

std::optional<std::chrono::milliseconds> DrawPacer::changed(Clock::time_point now) {
    const Clock::duration since = now - drawnAt_;
    // Zero means draw now; with every at 100 ms and 30 ms since the last drawing, the first change
    // returns 70 ms and later ones nothing until drawn.
    if (since >= every) return std::chrono::milliseconds(0);
    if (due_) return std::nullopt;
    due_ = true;
    return std::chrono::ceil<std::chrono::milliseconds>(every - since);
}

void DrawPacer::drawn(Clock::time_point now) {
    // Clears the pending drawing and counts it in drawings_.
    drawnAt_ = now;
    due_ = false;
    ++drawings_;
}

namespace {

std::string rectText(const Rect& r) {
    return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.w) + " " +
           std::to_string(r.h);
}

} // namespace

void writeShownStation(const ShownStation& shown) {
    const char* path = std::getenv("FWUP_STATION_WINDOW_STATE");
    // With the variable unset or empty nothing is written.
    if (!path || !*path) return;
    std::string out = "title " + shown.title + "\n";
    for (const std::string& line : shown.heading)
        out += "heading " + line + "\n";
    out += "message " + shown.message + "\n";
    // A tab separates the button's label from its rectangle, as it does each tile's fields.
    out += "button " + shown.button + "\t" + rectText(shown.buttonRect) + "\n";
    out += "window " + std::to_string(shown.width) + " " + std::to_string(shown.height) + "\n";
    out += std::string("question ") + (shown.asking ? "open" : "closed") + "\n";
    out += "drawings " + std::to_string(shown.drawings) + "\n";
    for (const ShownStation::Tile& tile : shown.tiles) {
        out += "tile";
        for (const std::string& line : tile.lines)
            out += "\t" + line;
        const char* tone = tile.tone == StationTile::Tone::good  ? "good"
                           : tile.tone == StationTile::Tone::bad ? "bad"
                                                                 : "plain";
        out += std::string("\t") + tone + "\t" + tile.tooltip + "\t" + rectText(tile.rect) + "\n";
    }
    for (const std::string& line : shown.results)
        out += "result " + line + "\n";
    // The text goes to a ".new" file first, so that the file at path is replaced by a complete one
    // rather than written in place.
    const std::string temporary = std::string(path) + ".new";
    {
        std::ofstream file(temporary, std::ios::trunc | std::ios::binary);
        file << out;
        // A failed write returns with the old file left as it was; the closing brace closes the
        // stream before the rename.
        if (!file) return;
    }
    std::remove(path); // a rename does not replace a file everywhere
    std::rename(temporary.c_str(), path);
}

} // namespace fwup
