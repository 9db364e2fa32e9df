// Where a station window's parts lie, for every toolkit: the tiles in a grid that fits, nothing
// overlapping, and what each tile and the heading say.
#include "app/station_layout.h"

#include <gtest/gtest.h>
#include <string>

namespace fwup {
namespace {

using Rect = StationLayout::Rect;
using L = StationLayout;

bool inside(const Rect& inner, const Rect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

bool overlap(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Every tile at least its least size, inside the window, clear of the others, of the heading,
// the results and the button.
TEST(StationLayout, TilesFitWithoutOverlapping) {
    struct Row {
        int width, height;
        std::size_t tiles;
        bool results;
    };
    const Row rows[] = {
        {L::preferredWidth, L::preferredHeight, 1, false},
        {L::preferredWidth, L::preferredHeight, 4, false},
        {L::preferredWidth, L::preferredHeight, 16, false},
        {L::preferredWidth, L::preferredHeight, 16, true},
        // A 1280 x 800 screen's work area under a panel and a title bar.
        {1280, 740, 16, true},
        {1024, 700, 9, true},
        {640, 480, 2, true},
    };
    for (const Row& row : rows) {
        const std::string name = std::to_string(row.tiles) + " in " + std::to_string(row.width) +
                                 "x" + std::to_string(row.height);
        const StationLayout layout = stationLayout(row.width, row.height, row.tiles, row.results);
        const Rect window{0, 0, row.width, row.height};
        EXPECT_TRUE(layout.fits) << name;
        ASSERT_EQ(layout.tiles.size(), row.tiles) << name;
        EXPECT_EQ(layout.results.h > 0, row.results) << name;
        EXPECT_TRUE(inside(layout.button, window)) << name;
        for (std::size_t k = 0; k < layout.tiles.size(); ++k) {
            const Rect& tile = layout.tiles[k];
            EXPECT_GE(tile.w, L::tileMinWidth) << name << " tile " << k;
            EXPECT_GE(tile.h, L::tileMinHeight) << name << " tile " << k;
            EXPECT_TRUE(inside(tile, layout.tileArea)) << name << " tile " << k;
            for (const Rect& other :
                 {layout.heading, layout.message, layout.results, layout.button})
                EXPECT_FALSE(overlap(tile, other)) << name << " tile " << k;
            for (std::size_t j = k + 1; j < layout.tiles.size(); ++j)
                EXPECT_FALSE(overlap(tile, layout.tiles[j])) << name << " tiles " << k << ", " << j;
        }
        // A tile's lines and bar stay inside it.
        const TileParts parts = tileParts(layout.tiles.front());
        for (const Rect& line : parts.lines)
            EXPECT_TRUE(inside(line, layout.tiles.front())) << name;
        EXPECT_TRUE(inside(parts.bar, layout.tiles.front())) << name;
    }
}

// Sixteen in the preferred window: four by four. Too many for the window: said, not hidden.
TEST(StationLayout, SixteenInFourRowsAndTooManyIsSaid) {
    const StationLayout sixteen = stationLayout(L::preferredWidth, L::preferredHeight, 16, true);
    EXPECT_EQ(sixteen.tiles[3].y, sixteen.tiles[0].y);
    EXPECT_GT(sixteen.tiles[4].y, sixteen.tiles[0].y);
    EXPECT_EQ(sixteen.tiles[12].x, sixteen.tiles[0].x);
    const StationLayout many = stationLayout(640, 480, 30, true);
    EXPECT_FALSE(many.fits);
    EXPECT_EQ(many.tiles.size(), 30u);
}

TEST(StationLayout, WhatTheTilesAndTheHeadingSay) {
    StationTile tile;
    tile.place = "usb:1-5:1.0";
    tile.serial = "MM-0001";
    tile.before = "V1.0.5";
    tile.phase = "programming";
    tile.percent = 45;
    tile.state = "program 45%";
    EXPECT_EQ(tileLines(tile), (std::vector<std::string>{"usb:1-5:1.0  sn:MM-0001", "V1.0.5 -> -",
                                                         "programming 45%", ""}));
    tile.serial.clear();
    tile.percent.reset();
    tile.phase.clear();
    EXPECT_EQ(tileLines(tile)[0], "usb:1-5:1.0");
    EXPECT_EQ(tileLines(tile)[2], "");
    EXPECT_EQ(tileLines(tile)[3], "program 45%");

    StationBoard board;
    board.product = "LMR TARVO Multimeter Updater";
    board.counts = {1, 2, 3, 4};
    EXPECT_EQ(headingLines(board),
              (std::vector<std::string>{"LMR TARVO Multimeter Updater    package -",
                                        "waiting 1    running 2    updated 3    failed 4"}));
    EXPECT_EQ(messageLine(board), "");
    board.takesNew = true;
    EXPECT_EQ(messageLine(board), "Waiting for instruments: plug one in to update it.");
    board.said = "usb:1-5:1.0: in use";
    EXPECT_EQ(messageLine(board), "usb:1-5:1.0: in use");
    board.done = true;
    board.summary = "3 updated";
    EXPECT_EQ(messageLine(board), "Done: 3 updated");

    tile.endedAt = std::chrono::system_clock::time_point(std::chrono::seconds(3600 * 5 + 62));
    tile.after = "V2.0.13";
    tile.state = "updated";
    EXPECT_EQ(resultLine(tile), "05:01:02Z  usb:1-5:1.0  sn:-  V1.0.5 -> V2.0.13  updated");
}

// At most one drawing in 100 ms: a change within them is drawn when they are over, and further
// changes until then ask for nothing more.
TEST(DrawPacer, AtMostTenDrawingsASecond) {
    using std::chrono::milliseconds;
    DrawPacer pacer;
    DrawPacer::Clock::time_point t{std::chrono::seconds(100)};
    EXPECT_EQ(pacer.changed(t), milliseconds(0));
    pacer.drawn(t);
    EXPECT_EQ(pacer.changed(t + milliseconds(30)), milliseconds(70));
    EXPECT_EQ(pacer.changed(t + milliseconds(60)), std::nullopt) << "already due";
    pacer.drawn(t + milliseconds(100));
    EXPECT_EQ(pacer.changed(t + milliseconds(250)), milliseconds(0));
    EXPECT_EQ(pacer.drawings(), 2u);
}

// Stop and the close box: asked first while written ("No" goes on), stopped at once with
// nothing written; the close box closes the window once the station it stopped has ended, Stop
// leaves it open; once ended either closes it.
TEST(StopControl, AsksWhileWrittenStopsOtherwiseAndClosesByItsRules) {
    struct Row {
        const char* name;
        bool writing;
        bool closing;
        bool yes;
        bool asked, stopped, closesWhenDone;
    };
    const Row rows[] = {
        {"Stop, nothing written", false, false, false, false, true, false},
        {"close box, nothing written", false, true, false, false, true, true},
        {"Stop while written, No", true, false, false, true, false, false},
        {"Stop while written, Yes", true, false, true, true, true, false},
        {"close box while written, Yes", true, true, true, true, true, true},
    };
    for (const Row& row : rows) {
        StopControl control;
        StationBoard board;
        board.writing = row.writing;
        bool asked = false;
        bool stopped = false;
        control.pressed(
            board, row.closing,
            [&] {
                asked = true;
                EXPECT_TRUE(control.asking()) << row.name;
                return row.yes;
            },
            [&] { stopped = true; });
        EXPECT_EQ(asked, row.asked) << row.name;
        EXPECT_EQ(stopped, row.stopped) << row.name;
        EXPECT_FALSE(control.closes(board)) << row.name << ": not ended yet";
        board.writing = false;
        board.done = true;
        EXPECT_EQ(control.closes(board), row.closesWhenDone) << row.name;
        bool again = false;
        control.pressed(
            board, false, [] { return false; }, [&] { again = true; });
        EXPECT_TRUE(control.closes(board)) << row.name << ": once ended, Close closes";
        EXPECT_FALSE(again) << row.name;
    }
}

} // namespace
} // namespace fwup
