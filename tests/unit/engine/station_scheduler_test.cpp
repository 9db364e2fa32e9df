// A station's rules without a testbed: a listing the test sets, a clock it moves, and runs that
// end when the test says.
#include "engine/station_scheduler.h"
#include "platform/record_file.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fwup {
namespace {

using Clock = StationScheduler::Clock;
using Status = StationInstrument::Status;
using std::chrono::seconds;

LinkEntry usb(const std::string& location, const std::string& serial) {
    LinkEntry entry;
    entry.name = "ttyACM";
    entry.device = {"/dev/ttyACM-" + location, location, serial, {0x1F03, 0x0A2B}};
    return entry;
}

// A run the test ends: it finishes with `code` once told, or as cancelled when closed while not
// writing.
struct RunState {
    std::string selector;
    bool started = false;
    bool closed = false;
    bool writing = false;
    bool held = false;
    bool ended = false;
    int code = exit_code::cancelled;
    bool interrupted = false;
    std::string before; // the firmware its round says
    std::string after;
    std::vector<StationRun::Event> events;
};

class FakeRun final : public StationRun {
public:
    explicit FakeRun(std::shared_ptr<RunState> state) : s_(std::move(state)) {}
    void start() override { s_->started = true; }
    void close() override {
        s_->closed = true;
        if (!s_->writing) s_->ended = true;
    }
    std::vector<Event> look() override { return std::exchange(s_->events, {}); }
    bool writing() const override { return s_->writing; }
    bool heldElsewhere() const override { return s_->held; }
    bool ended() const override { return s_->ended; }
    std::optional<DeviceIdentity> device() const override { return std::nullopt; }
    Result result() override {
        Result r;
        r.exitCode = s_->code;
        r.message = resultText(s_->code);
        r.update.interrupted = s_->interrupted;
        RoundReport round;
        round.interrupted = s_->interrupted;
        round.bootloader = "1.20";
        round.firmwareBefore = s_->before;
        round.firmwareAfter = s_->after;
        r.round = round;
        return r;
    }

private:
    std::shared_ptr<RunState> s_;
};

class Records final : public RecordFile {
public:
    bool append(std::string_view record) override {
        if (failing) return false;
        lines.emplace_back(record);
        return true;
    }
    bool failing = false;
    std::vector<std::string> lines;
};

class Lines final : public StationObserver {
public:
    void met(const StationInstrument& i) override { lines.push_back("met " + i.name); }
    void stage(const StationInstrument&) override {}
    void progress(const StationInstrument&) override {}
    void notice(const StationInstrument&, const std::string&) override {}
    void ended(const StationInstrument& i) override {
        std::string text = "ended " + i.name;
        if (i.status == Status::sameAs) text += " same as " + i.sameAs;
        if (i.status == Status::notTaken) text += " not taken";
        if (i.result) text += " " + std::to_string(i.result->exitCode);
        lines.push_back(text);
    }
    void said(const std::string& text) override { lines.push_back("said " + text); }
    std::vector<std::string> lines;
};

// A station over the test's listing and runs, at the test's time.
struct Station {
    explicit Station(StationPlan plan)
        : scheduler(
              std::move(plan), [this] { return there; },
              [this](const DeviceSelector& selector, std::string&) {
                  auto state = std::make_shared<RunState>();
                  state->selector = selectorText(selector);
                  runs.push_back(state);
                  return std::make_unique<FakeRun>(state);
              },
              lines) {}

    void start() { ASSERT_EQ(scheduler.start(now), ""); }
    void after(seconds s) {
        now += s;
        scheduler.look(now);
    }
    // The run started for `selector`, the last one where there are several.
    RunState& run(const std::string& selector) {
        for (auto it = runs.rbegin(); it != runs.rend(); ++it)
            if ((*it)->selector == selector) return **it;
        ADD_FAILURE() << "no run for " << selector;
        static RunState none;
        return none;
    }
    void finish(const std::string& selector, int code) {
        run(selector).code = code;
        run(selector).ended = true;
        scheduler.look(now);
    }
    std::size_t runsFor(const std::string& selector) const {
        return static_cast<std::size_t>(std::count_if(
            runs.begin(), runs.end(), [&](const auto& r) { return r->selector == selector; }));
    }

    Clock::time_point now = Clock::time_point{} + seconds(1000);
    std::vector<LinkEntry> there;
    std::vector<std::shared_ptr<RunState>> runs;
    Lines lines;
    StationScheduler scheduler;
};

const std::string a = "usb:1-5:1.0";
const std::string b = "usb:1-6:1.0";

// The words of two of the product's pages; the others it has none for.
std::string pageWords(Stage stage) {
    if (stage == Stage::downgradeRefused) return "Downgrade not possible. Please contact LMR.";
    if (stage == Stage::communicationFault) return "Communication error occured.";
    return "";
}

StationRun::Event reported(StationRun::Event::Kind kind, std::string text,
                           Stage stage = Stage::waiting) {
    return {.kind = kind, .stage = stage, .text = std::move(text)};
}

// A finished instrument that restarts (leaves the bus for a moment) is not taken up again; one
// away for longer than 10 s is new when it comes back, and so is another one (another serial
// number) in its socket at once.
TEST(StationScheduler, AFinishedInstrumentIsForgottenOnlyAfterTenSecondsAway) {
    Station station({.waitNew = true});
    station.there = {usb("1-5:1.0", "S0")};
    station.start();
    ASSERT_TRUE(station.run(a).started);
    station.finish(a, exit_code::updated);

    EXPECT_EQ(station.scheduler.instruments()[0].endedOrder, 1u);
    station.there.clear(); // it restarts into its application
    station.after(seconds(9));
    station.there = {usb("1-5:1.0", "S0")};
    station.after(seconds(1));
    EXPECT_EQ(station.runsFor(a), 1u) << "updated twice after a restart";
    EXPECT_FALSE(station.scheduler.instruments()[0].left);

    station.there.clear();
    station.after(seconds(1));
    station.after(seconds(10));
    EXPECT_TRUE(station.scheduler.instruments()[0].left) << "away for 10 s";
    station.there = {usb("1-5:1.0", "S0")};
    station.after(seconds(1));
    EXPECT_EQ(station.runsFor(a), 2u) << "away for 10 s: a new one";

    station.finish(a, exit_code::updated);
    EXPECT_EQ(station.scheduler.instruments()[1].endedOrder, 2u);
    station.there = {usb("1-5:1.0", "S9")};
    station.after(seconds(1));
    EXPECT_EQ(station.runsFor(a), 3u) << "another serial number in the same socket";
    EXPECT_TRUE(station.scheduler.takesNew());
    EXPECT_FALSE(station.scheduler.done());
}

// Instruments the system tells no place of (wine's HID devices) are taken up all the same:
// named and chosen by their serial number where they report one, else by their path, each once.
TEST(StationScheduler, InstrumentsWithoutAPlaceByTheirSerialNumberElseTheirPath) {
    Station station({});
    LinkEntry serialOnly = usb("", "MM-0002");
    serialOnly.device.path = "\\\\?\\hid#2";
    LinkEntry pathOnly = usb("", "");
    pathOnly.device.path = "\\\\?\\hid#1";
    station.there = {pathOnly, serialOnly};
    station.start();
    ASSERT_EQ(station.scheduler.instruments().size(), 2u);
    EXPECT_TRUE(station.run("sn:MM-0002").started);
    EXPECT_TRUE(station.run("\\\\?\\hid#1").started);
    EXPECT_EQ(station.scheduler.instruments()[0].place(), "\\\\?\\hid#1");
    EXPECT_EQ(station.scheduler.instruments()[1].place(), "sn:MM-0002");
    station.finish("sn:MM-0002", exit_code::updated);
    station.finish("\\\\?\\hid#1", exit_code::updated);
    station.after(seconds(1));
    EXPECT_EQ(station.runs.size(), 2u);
    EXPECT_TRUE(station.scheduler.done());
}

// Names that come to one instrument share its run: the later one is said to be the same and has
// no record and no part in the exit code; on RS232 a port named twice is one port.
TEST(StationScheduler, TheSameInstrumentNamedTwiceIsUpdatedOnce) {
    struct Row {
        const char* name;
        bool listed;
        std::vector<DeviceSelector> named;
        std::string first;
    };
    const Row rows[] = {
        {"usb",
         true,
         {{DeviceSelector::Kind::serial, "S0"}, {DeviceSelector::Kind::location, "1-5"}},
         a},
        {"serial twice",
         true,
         {{DeviceSelector::Kind::serial, "S0"}, {DeviceSelector::Kind::serial, "S0"}},
         a},
        {"port",
         false,
         {{DeviceSelector::Kind::path, "/dev/ttyS7"}, {DeviceSelector::Kind::path, "/dev/ttyS7"}},
         "/dev/ttyS7"},
    };
    for (const Row& row : rows) {
        Records records;
        Station station({.named = row.named, .listed = row.listed, .log = &records});
        station.there = {usb("1-5:1.0", "S0"), usb("1-6:1.0", "S1")};
        station.start();
        station.after(seconds(1));
        ASSERT_EQ(station.runs.size(), 1u) << row.name;
        station.finish(row.first, exit_code::updated);
        EXPECT_TRUE(station.scheduler.done()) << row.name;
        EXPECT_EQ(station.scheduler.exitCode(), 0) << row.name;
        EXPECT_EQ(records.lines.size(), 1u) << row.name;
        EXPECT_EQ(station.scheduler.summary(), "1 updated") << row.name;
        const auto& second = station.scheduler.instruments().back();
        EXPECT_EQ(second.status, Status::sameAs) << row.name;
        EXPECT_EQ(second.sameAs, selectorText(row.named.front())) << row.name;
    }
}

// --count N starts at most N, the first in place order; the others are left untouched.
TEST(StationScheduler, CountStartsAtMostNInPlaceOrder) {
    Records records;
    Station station({.waitNew = true, .count = 2, .log = &records});
    station.there = {usb("1-10:1.0", "S2"), usb("1-9:1.0", "S1"), usb("1-5:1.0", "S0")};
    station.start();
    ASSERT_EQ(station.runs.size(), 2u);
    EXPECT_EQ(station.runs[0]->selector, a);
    EXPECT_EQ(station.runs[1]->selector, "usb:1-9:1.0");
    station.there.push_back(usb("1-2:1.0", "S3")); // a later one
    station.after(seconds(1));
    EXPECT_EQ(station.runs.size(), 2u);
    EXPECT_NE(std::find(station.lines.lines.begin(), station.lines.lines.end(),
                        "ended usb:1-10:1.0 not taken"),
              station.lines.lines.end());
    station.finish(a, exit_code::updated);
    EXPECT_FALSE(station.scheduler.done());
    station.finish("usb:1-9:1.0", exit_code::updated);
    EXPECT_TRUE(station.scheduler.done());
    EXPECT_EQ(records.lines.size(), 2u);
    EXPECT_EQ(station.scheduler.exitCode(), 0);
}

// A hang-up closes every run that is not writing and lets those writing finish; nothing new is
// taken up after it, a named one not found yet included.
TEST(StationScheduler, AHangUpLetsTheWritesFinishAndStartsNothing) {
    Station station({.named = {{DeviceSelector::Kind::location, "1-5"},
                               {DeviceSelector::Kind::location, "1-6"},
                               {DeviceSelector::Kind::location, "1-7"}}});
    station.there = {usb("1-5:1.0", "S0"), usb("1-6:1.0", "S1")};
    station.start();
    station.run(a).writing = true;
    station.scheduler.interrupt(CloseRequests::From::hangUp, station.now);
    EXPECT_FALSE(station.run(a).closed) << "a write is cut";
    EXPECT_TRUE(station.run(b).closed);
    station.there.push_back(usb("1-7:1.0", "S2")); // plugged in after the hang-up
    station.after(seconds(4));
    EXPECT_EQ(station.runs.size(), 2u) << "taken up after a hang-up";
    EXPECT_FALSE(station.scheduler.done());
    station.run(a).writing = false;
    station.finish(a, exit_code::updated);
    EXPECT_TRUE(station.scheduler.done());
    EXPECT_EQ(station.scheduler.exitCode(), exit_code::cancelled);
}

// An instrument another program has is left alone at once, counts as a communication fault, and
// is not taken up again after the other program has updated it.
TEST(StationScheduler, AnInstrumentInUseElsewhereIsSkippedAndRemembered) {
    Records records;
    Station station({.waitNew = true, .log = &records, .pageWords = pageWords});
    station.there = {usb("1-5:1.0", "S0")};
    station.start();
    station.run(a).held = true;
    station.after(seconds(1));
    EXPECT_TRUE(station.run(a).closed);
    EXPECT_EQ(station.scheduler.instruments().front().status, Status::inUse);
    station.there.clear(); // the other program's update restarts it
    station.after(seconds(1));
    station.there = {usb("1-5:1.0", "S0")};
    station.after(seconds(1));
    EXPECT_EQ(station.runs.size(), 1u);
    station.scheduler.interrupt(CloseRequests::From::typed, station.now);
    EXPECT_TRUE(station.scheduler.done());
    EXPECT_EQ(station.scheduler.exitCode(), exit_code::communicationFault);
    ASSERT_EQ(records.lines.size(), 1u);
    EXPECT_NE(records.lines[0].find("in use by another program"), std::string::npos);
    // Not in the words of a communication fault's page: nothing failed to communicate.
    EXPECT_EQ(station.scheduler.summary(),
              "0 updated, 1 failed: sn:S0 at usb:1-5:1.0: in use by another program");
}

// What the runs report: the package's firmware (the first run's), each instrument's firmware
// before its write and after it, and where each one stands in the counts.
TEST(StationScheduler, FollowsWhatTheRunsReport) {
    using Kind = StationRun::Event::Kind;
    Station station({.named = {{DeviceSelector::Kind::location, "1-5"},
                               {DeviceSelector::Kind::location, "1-6"},
                               {DeviceSelector::Kind::location, "1-7"},
                               {DeviceSelector::Kind::location, "1-8"},
                               {DeviceSelector::Kind::location, "1-9"},
                               {DeviceSelector::Kind::location, "1-5"}},
                     .pageWords = pageWords});
    station.there = {usb("1-5:1.0", "S0"), usb("1-6:1.0", "S1"), usb("1-7:1.0", "S2"),
                     usb("1-8:1.0", "S3")};
    station.start();
    EXPECT_EQ(station.scheduler.packageFirmware(), "");
    station.run(a).events = {
        reported(Kind::header, "V2.0.13"),          reported(Kind::firmware, "-"),
        reported(Kind::firmware, "V1.0.5"),         reported(Kind::stage, "", Stage::identified),
        reported(Kind::stage, "", Stage::updating), reported(Kind::firmware, "V2.0.13")};
    station.run(b).events = {reported(Kind::header, "V9.9"),
                             reported(Kind::stage, "", Stage::waiting)};
    station.run("usb:1-7:1.0").events = {reported(Kind::firmware, "V3.1"),
                                         reported(Kind::stage, "", Stage::confirming)};
    station.after(seconds(1));
    // Refused: its round says it holds what it held, whatever the steps said last.
    station.run("usb:1-8:1.0").events = {reported(Kind::firmware, "-")};
    station.run("usb:1-8:1.0").before = "V3.2";
    station.run("usb:1-8:1.0").after = "V3.2";
    station.finish("usb:1-8:1.0", exit_code::downgradeRefused);

    EXPECT_EQ(station.scheduler.packageFirmware(), "V2.0.13");
    const auto& instruments = station.scheduler.instruments();
    ASSERT_EQ(instruments.size(), 6u);
    EXPECT_EQ(instruments[0].firmwareBefore, "V1.0.5");
    EXPECT_EQ(instruments[0].firmwareAfter, "V2.0.13");
    EXPECT_EQ(instruments[2].firmwareBefore, "V3.1");
    EXPECT_EQ(instruments[2].firmwareAfter, "");
    EXPECT_EQ(instruments[3].firmwareBefore, "V3.2");
    EXPECT_EQ(instruments[3].firmwareAfter, "V3.2");
    const StationScheduler::Counts counts = station.scheduler.counts();
    EXPECT_EQ(counts.waiting, 2u) << "one not identified yet, one not found yet";
    EXPECT_EQ(counts.running, 2u);
    EXPECT_EQ(counts.updated, 0u);
    EXPECT_EQ(counts.failed, 1u);
    EXPECT_EQ(station.scheduler.reason(instruments[3]),
              "Downgrade not possible. Please contact LMR.");
    EXPECT_EQ(station.scheduler.reasonInFull(instruments[3]),
              "Downgrade not possible. Please contact LMR. (downgrade refused)");

    station.run(a).before = "V1.0.5";
    station.run(a).after = "V2.0.13";
    station.finish(a, exit_code::updated);
    EXPECT_EQ(station.scheduler.counts().updated, 1u);
    EXPECT_EQ(station.scheduler.reason(instruments[0]), "updated");
}

// With names, --wait-new ends once every instrument named is done.
TEST(StationScheduler, WaitNewWithNamedInstrumentsEndsWhenTheyAreDone) {
    Station station({.named = {{DeviceSelector::Kind::serial, "S1"}}, .waitNew = true});
    station.start();
    station.after(seconds(3));
    EXPECT_FALSE(station.scheduler.done()) << "still looking for it";
    station.there = {usb("1-6:1.0", "S1")};
    station.after(seconds(1));
    station.finish(b, exit_code::updated);
    EXPECT_TRUE(station.scheduler.done());
}

// A named instrument not found within --wait is given up as not found.
TEST(StationScheduler, ANamedInstrumentNotFoundInTimeIsGivenUp) {
    Station station({.named = {{DeviceSelector::Kind::serial, "S1"}}, .waitSeconds = 5});
    station.start();
    station.after(seconds(4));
    EXPECT_FALSE(station.scheduler.done());
    station.after(seconds(1));
    EXPECT_TRUE(station.scheduler.done());
    EXPECT_EQ(station.scheduler.exitCode(), exit_code::cancelled);
}

// The exit code: the first of 1 to 6 that an instrument ended with, then 7 for a record that
// could not be written, then 0; 6 without any instrument (0 with --wait-new).
TEST(StationScheduler, TheExitCodeFollowsItsOrder) {
    struct Row {
        std::vector<int> codes;
        bool recordFails;
        bool waitNew;
        int exitCode;
        std::string summary;
    };
    // A failure is named by its serial number and place, in the words of its page (none here
    // for a failed update) with the result's whole message.
    const Row rows[] = {
        {{0, 5, 1},
         false,
         false,
         1,
         "1 updated, 2 failed: sn:S1 at usb:1-2:1.0: Downgrade not possible. Please contact LMR. "
         "(downgrade refused); sn:S2 at usb:1-3:1.0: update failed"},
        {{6, 2, 0},
         false,
         false,
         2,
         "1 updated, 2 failed: sn:S0 at usb:1-1:1.0: cancelled; sn:S1 at usb:1-2:1.0: "
         "Communication error occured. (communication fault)"},
        {{0, 0}, true, false, 7, "2 updated; 2 records could not be written"},
        {{5}, true, false, 5, ""},
        {{0}, false, false, 0, "1 updated"},
        {{}, false, false, 6, "no instruments found"},
        {{}, false, true, 0, "no instruments found"},
    };
    for (const Row& row : rows) {
        Records records;
        records.failing = row.recordFails;
        Station station({.waitNew = row.waitNew, .log = &records, .pageWords = pageWords});
        for (std::size_t k = 0; k < row.codes.size(); ++k)
            station.there.push_back(
                usb("1-" + std::to_string(k + 1) + ":1.0", "S" + std::to_string(k)));
        station.start();
        for (std::size_t k = 0; k < row.codes.size(); ++k)
            station.finish("usb:1-" + std::to_string(k + 1) + ":1.0", row.codes[k]);
        if (row.waitNew) station.scheduler.interrupt(CloseRequests::From::typed, station.now);
        EXPECT_TRUE(station.scheduler.done());
        EXPECT_EQ(station.scheduler.exitCode(), row.exitCode)
            << ::testing::PrintToString(row.codes);
        if (!row.summary.empty()) {
            EXPECT_EQ(station.scheduler.summary(), row.summary);
        }
    }
}

// Each record is one line with the instrument's device, its result and whether its write was
// cut short; one that could not be written is said, and never written again.
TEST(StationScheduler, RecordsSayTheResultAndAnInterruptedWrite) {
    Records records;
    Station station(
        {.source = {.product = "TARVO Dosemeter", .station = "Line 3"}, .log = &records});
    station.there = {usb("1-5:1.0", "S0"), usb("1-6:1.0", "S1")};
    station.start();
    station.run(a).interrupted = true;
    station.finish(a, exit_code::updateFailed);
    records.failing = true;
    station.finish(b, exit_code::updated);
    ASSERT_EQ(records.lines.size(), 1u);
    const nlohmann::json record = nlohmann::json::parse(records.lines[0]);
    EXPECT_EQ(record["record"], 1);
    EXPECT_EQ(record["product"], "TARVO Dosemeter");
    EXPECT_EQ(record["station"], "Line 3");
    EXPECT_EQ(record["bootloader"], "1.20");
    EXPECT_EQ(record["device"]["location"], "1-5:1.0");
    EXPECT_EQ(record["device"]["serial"], "S0");
    EXPECT_EQ(record["device"]["path"], "/dev/ttyACM-1-5:1.0");
    EXPECT_EQ(record["exit_code"], 1);
    EXPECT_EQ(record["interrupted"], true);
    EXPECT_NE(std::find(station.lines.lines.begin(), station.lines.lines.end(),
                        "said The record of " + b + " could not be written."),
              station.lines.lines.end());
    EXPECT_EQ(station.scheduler.exitCode(), 1);
}

} // namespace
} // namespace fwup
