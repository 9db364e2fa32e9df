#pragma once

#include "app/station_board.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fwup {

// Where the parts of a station's window lie and what they say, for every window toolkit: the
// toolkits only draw it.
struct StationLayout {
    struct Rect {
        int x = 0, y = 0, w = 0, h = 0;
        friend bool operator==(const Rect&, const Rect&) = default;
    };

    // Sizes in pixels, for text of about lineHeight - 4 pixels.
    static constexpr int lineHeight = 18;
    static constexpr int margin = 10;
    static constexpr int gap = 8;
    static constexpr int tileMinWidth = 280;
    static constexpr int tileMinHeight = 4 * lineHeight + 26;
    static constexpr int tileMaxWidth = 420;
    static constexpr int tileMaxHeight = 4 * lineHeight + 34;
    static constexpr int resultLines = 5;
    static constexpr int buttonWidth = 100;
    static constexpr int buttonHeight = 26;
    // The window's size where the screen has room: 16 tiles fit in it.
    static constexpr int preferredWidth = 1280;
    static constexpr int preferredHeight = 760;

    Rect heading;  // two lines: the product and the package; the counts
    Rect message;  // a line: waiting for instruments, what the station said, the summary
    Rect tileArea; // where the tiles lie
    std::vector<Rect> tiles;
    Rect results; // the results since the start (a heading line and resultLines); empty: none
    Rect button;  // Stop, or Close once the station has ended

    // The colours (0xRRGGBB): a result's words and its tile's tint, updated and failed; the
    // progress bar.
    static constexpr std::uint32_t good = 0x127A2B;
    static constexpr std::uint32_t bad = 0xC01C1C;
    static constexpr std::uint32_t goodTint = 0xE3F6E6;
    static constexpr std::uint32_t badTint = 0xFBE4E4;
    static constexpr std::uint32_t barTrack = 0xE6E6E6;
    static constexpr std::uint32_t barFill = 0x06B025;
    // Every tile has at least its least size: nothing is cut or overlaps.
    bool fits = true;
};

// The layout of a client area of `width` x `height` with `tiles` tiles, and a results list
// where `withResults`. The tiles lie in a centred grid whose columns give them the most room
// (at most tileMax each) while all rows fit.
StationLayout stationLayout(int width, int height, std::size_t tiles, bool withResults);

// Within a tile's rectangle: its four lines of text (place and serial; before and after; the
// phase with the percentage; the state) and the progress bar under the third.
struct TileParts {
    std::vector<StationLayout::Rect> lines;
    StationLayout::Rect bar;
};
TileParts tileParts(const StationLayout::Rect& tile);

// What a tile's four lines say (the state while its flash is not written); the whole state goes
// in its tooltip (stateInFull).
std::vector<std::string> tileLines(const StationTile& tile);
// The heading's two lines and the message line.
std::vector<std::string> headingLines(const StationBoard& board);
std::string messageLine(const StationBoard& board);
// A result in the list: "12:03:45Z  usb:1-5:1.0  sn:MM-0001  V1.0.5 -> V2.0.13  updated", the
// time of day in UTC.
std::string resultLine(const StationTile& tile);

// What Stop and the close box do, for every toolkit: while an instrument is written the person
// is asked first; with nothing written (or "Yes") the station stops, and the close box closes
// the window once it has ended; once it has ended either closes the window. On the window's
// thread.
class StopControl {
public:
    // Stop was pressed (`closing`: the close box). `ask` asks the stop question: true for "Yes"
    // given while a write still went on; `stop` stops the station.
    void pressed(const StationBoard& board, bool closing, const std::function<bool()>& ask,
                 const std::function<void()>& stop);
    // A board drawn: the window closes once this is true.
    bool closes(const StationBoard& board);
    bool asking() const { return asking_; }

private:
    bool asking_ = false;
    bool closeWhenDone_ = false;
    bool closed_ = false;
};

// At most ten drawings a second, however often the board changes: told of each change and each
// drawing, it says when to draw.
class DrawPacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds every{100};

    // The board has changed: how long to wait before drawing it (zero: draw now); none while a
    // drawing is already due.
    std::optional<std::chrono::milliseconds> changed(Clock::time_point now);
    void drawn(Clock::time_point now);
    std::size_t drawings() const { return drawings_; }

private:
    Clock::time_point drawnAt_{};
    bool due_ = false;
    std::size_t drawings_ = 0;
};

// What a station window shows, as read back from it, for the window tests: written whole
// (through a rename) to the file that FWUP_STATION_WINDOW_STATE names, where it is set.
struct ShownStation {
    struct Tile {
        std::vector<std::string> lines;
        StationTile::Tone tone = StationTile::Tone::plain;
        std::string tooltip;
        StationLayout::Rect rect;
    };
    std::string title;
    std::vector<std::string> heading;
    std::string message;
    std::string button;
    StationLayout::Rect buttonRect;
    int width = 0, height = 0;
    bool asking = false; // the stop question is open
    std::size_t drawings = 0;
    std::vector<Tile> tiles;
    std::vector<std::string> results;
};
void writeShownStation(const ShownStation& shown);

} // namespace fwup
