#include "app/ui/terminal/station_table.h"
#include "app/ui/terminal/terminal_render.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace fwup::terminal {
namespace {

using Tone = StationTile::Tone;

const std::string failure = "failed: Communication error occured. Update did not succeed.";

// Instrument k in socket 1-(5+k); those in `ended` have ended in that order.
std::vector<StationTile> instruments(std::size_t count, const std::vector<std::size_t>& ended) {
    std::vector<StationTile> rows;
    for (std::size_t k = 0; k < count; ++k) {
        StationTile& row = rows.emplace_back();
        row.place = "usb:1-" + std::to_string(5 + k) + ":1.0";
        row.serial = "MM-" + std::to_string(k);
        row.before = "V1.0.5";
        row.state = "program " + std::to_string(k) + "%";
    }
    for (std::size_t n = 0; n < ended.size(); ++n) {
        StationTile& row = rows[ended[n]];
        row.after = "V2.0.13";
        row.state = "updated";
        row.tone = Tone::good;
        row.endedOrder = n + 1;
    }
    return rows;
}

StationHeading heading() {
    return {"TARVO Multimeter", "V2.0.13", {1, 2, 3, 4}, std::chrono::seconds(3725)};
}

// Whether the line shows instrument k's row.
bool showsInstrument(const std::string& line, std::size_t k) {
    return line.starts_with("usb:1-" + std::to_string(5 + k) + ":1.0 ");
}

void expectFits(const std::vector<std::string>& lines, TerminalSize size) {
    EXPECT_LE(lines.size(), static_cast<std::size_t>(size.rows - 1));
    std::set<std::string> seen;
    for (const std::string& line : lines) {
        EXPECT_LE(displayWidth(line), static_cast<std::size_t>(size.columns - 1)) << line;
        if (!line.empty()) {
            EXPECT_TRUE(seen.insert(line).second) << "twice: " << line;
        }
    }
}

// At 80 columns every row fits, in the instruments' order; a reason too long for the line is
// cut, the firmware before and after stand in their columns.
TEST(StationTable, FitsTheTerminal) {
    std::vector<StationTile> rows = instruments(4, {0});
    rows[2].state = failure + " " + failure;
    rows[2].tone = Tone::bad;
    const TerminalSize size{80, 24};
    const std::vector<std::string> lines = stationTable(heading(), rows, "", size, false);
    expectFits(lines, size);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(lines[0].starts_with("TARVO Multimeter  package V2.0.13")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("1:02:05")) << lines[0];
    EXPECT_EQ(displayWidth(lines[0]), 79u);
    EXPECT_EQ(lines[1], "waiting 1  running 2  updated 3  failed 4");
    EXPECT_EQ(lines[2], "PLACE        SERIAL  BEFORE  AFTER    STATE");
    EXPECT_EQ(lines[3], "usb:1-5:1.0  MM-0    V1.0.5  V2.0.13  updated");
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_TRUE(showsInstrument(lines[3 + k], k)) << lines[3 + k];
    EXPECT_TRUE(lines[5].find("failed: Communication error occured.") != std::string::npos);
    EXPECT_EQ(displayWidth(lines[5]), 79u) << "the reason is cut to the line";
}

// More instruments than lines: those still running first, in their order, then the newest
// results, and a line for the rest.
TEST(StationTable, RunningFirstThenTheNewestResults) {
    const std::vector<StationTile> rows = instruments(12, {3, 0, 7, 1, 2, 4, 5});
    const TerminalSize size{80, 10};
    const std::vector<std::string> lines = stationTable(heading(), rows, "", size, false);
    expectFits(lines, size);
    ASSERT_EQ(lines.size(), 9u);
    // Running: 6, 8, 9, 10, 11; room for five rows and the count of the others.
    const std::size_t shown[] = {6, 8, 9, 10, 11};
    for (std::size_t n = 0; n < 5; ++n)
        EXPECT_TRUE(showsInstrument(lines[3 + n], shown[n])) << lines[3 + n];
    EXPECT_EQ(lines[8], "+7 more not shown");

    // Fewer running than rows: the newest results fill the rest, newest first.
    const std::vector<StationTile> mostlyDone = instruments(12, {3, 0, 7, 1, 2, 4, 5, 6, 8, 9});
    const std::vector<std::string> done = stationTable(heading(), mostlyDone, "", size, false);
    const std::size_t order[] = {10, 11, 9, 8, 6};
    for (std::size_t n = 0; n < 5; ++n)
        EXPECT_TRUE(showsInstrument(done[3 + n], order[n])) << done[3 + n];
}

// A narrow terminal gives up the firmware columns, then the serial number's, for the state; a
// tiny one still gets no line too long or too many.
TEST(StationTable, NarrowAndTinyTerminals) {
    const std::vector<StationTile> rows = instruments(4, {0});
    const TerminalSize narrow{40, 24};
    const std::vector<std::string> lines = stationTable(heading(), rows, "", narrow, false);
    expectFits(lines, narrow);
    EXPECT_EQ(lines[2], "PLACE        STATE");
    EXPECT_EQ(lines[3], "usb:1-5:1.0  updated");
    for (const TerminalSize tiny : {TerminalSize{8, 3}, TerminalSize{1, 1}, TerminalSize{0, 0}}) {
        const std::vector<std::string> drawn = stationTable(heading(), rows, "", tiny, false);
        EXPECT_LE(drawn.size(), static_cast<std::size_t>(std::max(tiny.rows - 1, 1)));
        for (const std::string& line : drawn)
            EXPECT_LE(displayWidth(line), static_cast<std::size_t>(std::max(tiny.columns - 1, 1)));
    }
}

// Updated in green, failed in red, running in the terminal's own ink; none without colours. The
// message is wrapped under the rows, three lines at most.
TEST(StationTable, ColoursAndTheMessage) {
    std::vector<StationTile> rows = instruments(3, {0, 1});
    rows[1].state = failure;
    rows[1].tone = Tone::bad;
    const std::string message = "Stopping now leaves the instrument without working firmware "
                                "until the update is run again. Press Ctrl-C again within 5 s "
                                "to stop. " +
                                std::string(200, 'x');
    const TerminalSize size{60, 24};
    const std::vector<std::string> coloured = stationTable(heading(), rows, message, size, true);
    ASSERT_EQ(coloured.size(), 9u);
    EXPECT_NE(coloured[3].find("\x1b[32mupdated\x1b[0m"), std::string::npos) << coloured[3];
    EXPECT_NE(coloured[4].find("\x1b[31mfailed: "), std::string::npos) << coloured[4];
    EXPECT_EQ(coloured[5].find('\x1b'), std::string::npos) << coloured[5];
    EXPECT_EQ(coloured[6], "Stopping now leaves the instrument without working firmware");
    EXPECT_EQ(coloured[7], "until the update is run again. Press Ctrl-C again within 5");
    EXPECT_EQ(coloured[8], "s to stop.");

    const std::vector<std::string> plain = stationTable(heading(), rows, message, size, false);
    expectFits(plain, size);
    for (const std::string& line : plain)
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

} // namespace
} // namespace fwup::terminal
