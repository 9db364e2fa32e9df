// The station in an FLTK window: the feed's boards drawn as a heading, a tile per instrument and
// the results since the start, at most ten times a second.
#include "app/station_layout.h"
#include "app/station_session.h"
#include "app/station_window.h"
#include "app/ui/fltk/bitmap_decode.h"
#include "app/ui/fltk/fltk_display.h"
#include "app/ui/fltk/fltk_widgets.h"
#include "platform/resources.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Image.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace fwup {

namespace {

using Clock = std::chrono::steady_clock;
using Rect = StationLayout::Rect;
using Tone = StationTile::Tone;

constexpr Fl_Fontsize headingSize = 16;
constexpr Fl_Fontsize tileSize = 13;
// Splits a 0xRRGGBB value into its three bytes, each cast keeping only the low eight bits:
// 0x06B025 gives red 0x06, green 0xB0 and blue 0x25.
Fl_Color rgbColor(std::uint32_t rgb) {
    return fl_rgb_color(static_cast<uchar>(rgb >> 16), static_cast<uchar>(rgb >> 8),
                        static_cast<uchar>(rgb));
}

// Only the good and bad tones get the layout's colours; any other tone draws in the toolkit's
// foreground colour.
Fl_Color toneColor(Tone tone) {
    return tone == Tone::good  ? rgbColor(StationLayout::good)
           : tone == Tone::bad ? rgbColor(StationLayout::bad)
                               : FL_FOREGROUND_COLOR;
}

// `text` at the start of `r`, cut at its right end.
void drawLine(const std::string& text, const Rect& r, Fl_Font font, Fl_Fontsize size,
              Fl_Color color) {
    // The clip keeps text longer than `r` from spilling past its right edge or into the rows above
    // and below.
    fl_push_clip(r.x, r.y, r.w, r.h);
    fl_font(font, size);
    fl_color(color);
    const std::string shown = displayText(text);
    // The baseline centres the font's height in `r`: with r.y 0, r.h 20, a height of 16 and a
    // descent of 4, it is (20 + 16) / 2 - 4 = 14, so the glyphs span rows 2 to 18.
    fl_draw(shown.c_str(), static_cast<int>(shown.size()), r.x,
            r.y + (r.h + fl_height()) / 2 - fl_descent());
    fl_pop_clip();
}

// A line of text in a face of its own, cut at its right end.
class LineBox final : public Fl_Widget {
public:
    // Starts as a 1×1 widget at the origin; the window gives it its real place through resize in
    // layOut. The flat box lets draw_box clear the old text before the new is drawn.
    LineBox(Fl_Font face, Fl_Fontsize size) : Fl_Widget(0, 0, 1, 1), face_(face), size_(size) {
        box(FL_FLAT_BOX);
    }

    void set(const std::string& text, Fl_Color color) {
        // An unchanged line asks for no redraw, so presenting the same board again costs no
        // drawing.
        if (text == text_ && color == color_) return;
        text_ = text;
        color_ = color;
        redraw();
    }
    const std::string& text() const { return text_; }

protected:
    void draw() override {
        draw_box();
        drawLine(text_, {x(), y(), w(), h()}, face_, size_, color_);
    }

private:
    const Fl_Font face_;
    const Fl_Fontsize size_;
    std::string text_;
    Fl_Color color_ = FL_FOREGROUND_COLOR;
};

// One instrument: a framed tile tinted by its result, four lines and, while its flash is
// written, a progress bar; its whole state in the tooltip.
class TileBox final : public Fl_Widget {
public:
    TileBox() : Fl_Widget(0, 0, 1, 1) {}

    void set(const StationTile& tile) {
        // The whole tile is compared, so its lines and tooltip are rebuilt only when something in
        // it changed.
        if (tile == tile_) return;
        tile_ = tile;
        lines_ = tileLines(tile);
        // copy_tooltip keeps its own copy, so the temporary string from displayText may go at the
        // end of the line.
        copy_tooltip(displayText(tile.stateInFull).c_str());
        redraw();
    }
    const StationTile& tile() const { return tile_; }
    const std::vector<std::string>& lines() const { return lines_; }

protected:
    void draw() override {
        const Fl_Color tint = tile_.tone == Tone::good  ? rgbColor(StationLayout::goodTint)
                              : tile_.tone == Tone::bad ? rgbColor(StationLayout::badTint)
                                                        : FL_WHITE;
        fl_draw_box(FL_BORDER_BOX, x(), y(), w(), h(), tint);
        const TileParts parts = tileParts({x(), y(), w(), h()});
        // Draws as many lines as there are both lines and line places. The first line and the last
        // (the state) are bold, and only the state takes the tone's colour; a single line is both.
        for (std::size_t k = 0; k < lines_.size() && k < parts.lines.size(); ++k) {
            const bool first = k == 0;
            const bool state = k + 1 == lines_.size();
            drawLine(lines_[k], parts.lines[k], first || state ? FL_HELVETICA_BOLD : FL_HELVETICA,
                     tileSize, state ? toneColor(tile_.tone) : FL_FOREGROUND_COLOR);
        }
        // The fill is cut at 100 percent and scaled to the bar: a bar 200 wide at 37 percent fills
        // 200 * 37 / 100 = 74 pixels, and 150 percent fills it all.
        if (tile_.percent) {
            const Rect& b = parts.bar;
            fl_rectf(b.x, b.y, b.w, b.h, rgbColor(StationLayout::barTrack));
            fl_rectf(b.x, b.y,
                     b.w * static_cast<int>(std::min<std::uint32_t>(*tile_.percent, 100)) / 100,
                     b.h, rgbColor(StationLayout::barFill));
        }
    }

private:
    StationTile tile_;
    std::vector<std::string> lines_;
};

// The results since the start, the newest first.
class ResultList final : public Fl_Widget {
public:
    ResultList() : Fl_Widget(0, 0, 1, 1) {}

    void set(const StationBoard& board) {
        std::vector<std::pair<std::string, Tone>> lines;
        // Keeps the board's order of results and stops at resultLines entries; the redraw below
        // happens only when the kept lines differ from those shown.
        for (const StationTile* tile : board.results()) {
            if (lines.size() == StationLayout::resultLines) break;
            lines.emplace_back(resultLine(*tile), tile->tone);
        }
        if (lines == lines_) return;
        lines_ = std::move(lines);
        redraw();
    }
    const std::vector<std::pair<std::string, Tone>>& lines() const { return lines_; }

protected:
    void draw() override {
        fl_draw_box(FL_BORDER_BOX, x(), y(), w(), h(), FL_WHITE);
        // The heading takes the first row and result k row k + 1, each inset 6 pixels on both
        // sides, in Courier one point below the tiles' size.
        const int line = StationLayout::lineHeight;
        drawLine("Results, newest first", {x() + 6, y(), w() - 12, line}, FL_HELVETICA_BOLD,
                 tileSize, FL_FOREGROUND_COLOR);
        for (std::size_t k = 0; k < lines_.size(); ++k)
            drawLine(lines_[k].first,
                     {x() + 6, y() + static_cast<int>(k + 1) * line, w() - 12, line}, FL_COURIER,
                     tileSize - 1, toneColor(lines_[k].second));
    }

private:
    std::vector<std::pair<std::string, Tone>> lines_;
};

class StationWindowBox final : public Fl_Double_Window {
public:
    // The member widgets are built while the window's constructor has made it the current group,
    // so they become its children; end() stops later widgets from joining it that way, which is
    // why tiles are added explicitly. resizable(this) routes every size change through the resize
    // override below.
    StationWindowBox(int x, int y, int w, int h) : Fl_Double_Window(x, y, w, h) {
        end();
        resizable(this);
        size_range(StationLayout::tileMinWidth + 2 * StationLayout::margin, 300);
        stop.labelsize(tileSize);
    }

    LineBox product{FL_HELVETICA_BOLD, headingSize};
    LineBox counts{FL_HELVETICA, headingSize - 2};
    LineBox message{FL_HELVETICA, tileSize};
    ResultList results;
    PushButton stop{0, 0, 1, 1, "Stop"};
    std::vector<std::unique_ptr<TileBox>> tiles;
    bool withResults = false;

    // The board's tiles (those whose instrument has not left) in their places.
    void present(const StationBoard& board) {
        // Tile widgets are reused by position: the k-th widget shows the k-th tile still present,
        // surplus widgets are removed from the end and missing ones appended.
        std::vector<const StationTile*> shown;
        for (const StationTile& tile : board.tiles)
            if (!tile.left) shown.push_back(&tile);
        while (tiles.size() > shown.size()) {
            remove(tiles.back().get());
            tiles.pop_back();
        }
        while (tiles.size() < shown.size()) {
            tiles.push_back(std::make_unique<TileBox>());
            add(tiles.back().get());
        }
        for (std::size_t k = 0; k < shown.size(); ++k)
            tiles[k]->set(*shown[k]);
        // The heading's first line names the product and its second gives the counts.
        const std::vector<std::string> heading = headingLines(board);
        product.set(heading[0], FL_FOREGROUND_COLOR);
        counts.set(heading[1], FL_FOREGROUND_COLOR);
        // While the run goes on the message is dark grey; once done it takes the good colour for
        // exit code 0 and the bad one for any other code.
        message.set(messageLine(board),
                    board.done ? toneColor(board.exitCode == 0 ? Tone::good : Tone::bad)
                               : FL_DARK3);
        // With --wait-new; and wherever a tile has given its place to another.
        withResults = board.waitNew || board.tiles.size() > tiles.size();
        results.set(board);
        stop.copy_label(board.done ? "Close" : "Stop");
        // Laid out after every present, since the number of tiles and whether the results show may
        // have changed.
        layOut();
    }

    void resize(int x, int y, int w, int h) override {
        // The base resize moves the children first; layOut then puts each at the place
        // stationLayout gives for the new size.
        Fl_Double_Window::resize(x, y, w, h);
        layOut();
    }

private:
    static void place(Fl_Widget& widget, const Rect& r) { widget.resize(r.x, r.y, r.w, r.h); }

    void layOut() {
        const StationLayout layout = stationLayout(w(), h(), tiles.size(), withResults);
        // The heading box is split in two rows: with a height of 41, half is 20, so the product
        // line takes rows 0 to 19 and the counts rows 20 to 39.
        const int half = layout.heading.h / 2;
        place(product, {layout.heading.x, layout.heading.y, layout.heading.w, half});
        place(counts, {layout.heading.x, layout.heading.y + half, layout.heading.w, half});
        place(message, layout.message);
        place(stop, layout.button);
        for (std::size_t k = 0; k < tiles.size(); ++k)
            place(*tiles[k], layout.tiles[k]);
        // Without results the list is hidden and its place in the layout is not used.
        if (withResults) {
            place(results, layout.results);
            results.show();
        } else {
            results.hide();
        }
        redraw();
    }
};

class FltkStationWindow final : public StationWindow {
public:
    FltkStationWindow(const Resources& resources, const WindowNames& names)
        : resources_(resources), names_(names) {}

    void run(const std::string& title, StationFeed& feed) override {
        // The toolkit's lock is held for the whole run; Fl::wait releases it while it waits, and
        // taking it is what lets Fl::awake from another thread wake the loop.
        Fl::lock();
        int sx = 0, sy = 0, sw = 0, sh = 0;
        // The window is the preferred size cut to screen 0's work area and centred in it: a
        // 1000-wide window in a 1920-wide area at x 0 starts at x 460.
        Fl::screen_work_area(sx, sy, sw, sh, 0);
        const int w = std::min(StationLayout::preferredWidth, sw);
        const int h = std::min(StationLayout::preferredHeight, sh);
        StationWindowBox window(sx + (sw - w) / 2, sy + (sh - h) / 2, w, h);
        window.copy_label(displayText(title).c_str());
        if (!names_.program.empty()) window.xclass(names_.program.c_str());
        if (std::optional<Bytes> icon = resources_.icon(401))
            if (std::optional<RgbImage> rgba = decodeIco(*icon)) {
                const Fl_RGB_Image image(rgba->pixels.data(), rgba->width, rgba->height, 4);
                window.icon(&image); // copied by the window
            }
        // Points at the local window only during run; cleared before returning so writeState does
        // nothing afterwards.
        window_ = &window;
        feed_ = &feed;
        // The close box passes closing as true, the Stop button as false.
        window.callback([](Fl_Widget*, void* self) { onStop(self, true); }, this);
        window.stop.callback([](Fl_Widget*, void* self) { onStop(self, false); }, this);
        // Drawn before showing, so the first frame already has the feed's board and the pacer has
        // a first drawing.
        draw();
        window.show();
        feed.onChange([this] {
            // One wake-up at a time: the window thread takes the newest board when it wakes.
            if (!wakePending_.exchange(true)) Fl::awake(onWake, this);
        });
        // Each event handled makes Fl::wait return, so the loop checks after every callback
        // whether the board as drawn, with the presses so far, closes the window.
        while (!stops_.closes(board_))
            Fl::wait();
        // The feed's callback is cleared and the timeout removed before the window goes, so
        // neither can reach this object after run returns.
        feed.onChange({});
        Fl::remove_timeout(onDue, this);
        window.hide();
        Fl::flush();
        window_ = nullptr;
        Fl::unlock();
    }

    void notify(const std::string& text) override {
        fl_message_title(names_.product.c_str());
        fl_alert("%s", displayText(text).c_str());
    }

private:
    static void onWake(void* data) {
        auto* self = static_cast<FltkStationWindow*>(data);
        // Cleared before the board is read, so a change arriving from now on asks for another
        // wake-up rather than being lost.
        self->wakePending_ = false;
        // The pacer answers no drawing at all, drawing now (zero), or a wait after which onDue
        // draws.
        const std::optional<std::chrono::milliseconds> wait = self->pacer_.changed(Clock::now());
        if (!wait) return;
        if (wait->count() == 0)
            self->draw();
        else
            Fl::add_timeout(std::chrono::duration<double>(*wait).count(), onDue, data);
    }

    static void onDue(void* data) { static_cast<FltkStationWindow*>(data)->draw(); }

    // Takes the newest board, shows it, drops any drawing still scheduled, and tells the pacer
    // when this drawing happened.
    void draw() {
        board_ = feed_->board();
        window_->present(board_);
        Fl::remove_timeout(onDue, this);
        pacer_.drawn(Clock::now());
        writeState();
    }

    // Stop and the close box (`closing`), by the StopControl's rules; the question is the
    // wizard's, "No" the default.
    static void onStop(void* data, bool closing) {
        auto* self = static_cast<FltkStationWindow*>(data);
        // The StopControl gets the board as drawn, whether the close box was used, a way to ask
        // the person and a way to stop the feed. The state is written before and after the
        // question so that its being open shows in it.
        self->stops_.pressed(
            self->board_, closing,
            [self] {
                self->writeState();
                const bool yes = confirmStop(*self->window_, "Stop the updates?",
                                             [self] { return self->feed_->board().writing; });
                self->writeState();
                return yes;
            },
            [self] { self->feed_->stop(); });
        // Fl::wait returns after this callback: the loop sees a close at once.
    }

    // What the window shows, read from its widgets, for the window tests.
    void writeState() const {
        // Before run sets the window and after it ends there is nothing to read.
        if (!window_) return;
        const StationWindowBox& w = *window_;
        // A missing label reads as an empty string.
        ShownStation shown{.title = w.label() ? w.label() : "",
                           .heading = {w.product.text(), w.counts.text()},
                           .message = w.message.text(),
                           .button = w.stop.label() ? w.stop.label() : "",
                           .buttonRect = {w.stop.x(), w.stop.y(), w.stop.w(), w.stop.h()},
                           .width = w.w(),
                           .height = w.h(),
                           .asking = stops_.asking(),
                           .drawings = pacer_.drawings(),
                           .tiles = {},
                           .results = {}};
        for (const auto& tile : w.tiles)
            shown.tiles.push_back({tile->lines(),
                                   tile->tile().tone,
                                   tile->tooltip() ? tile->tooltip() : "",
                                   {tile->x(), tile->y(), tile->w(), tile->h()}});
        // A hidden result list gives no result lines.
        if (w.results.visible())
            for (const auto& [line, tone] : w.results.lines())
                shown.results.push_back(line);
        writeShownStation(shown);
    }

    const Resources& resources_;
    const WindowNames names_;
    StationWindowBox* window_ = nullptr;
    StationFeed* feed_ = nullptr;
    StationBoard board_; // as drawn
    std::atomic<bool> wakePending_{false};
    DrawPacer pacer_;
    StopControl stops_;
};

} // namespace

std::unique_ptr<StationWindow> makeStationWindow(const Resources& resources,
                                                 const WindowNames& names) {
    // None both when the environment names no display and when the named one cannot be opened.
    if (!displayNamed() || !openFltkDisplay()) return nullptr;
    return std::make_unique<FltkStationWindow>(resources, names);
}

} // namespace fwup
