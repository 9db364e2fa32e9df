// The engine's rules for the person's stand-ins: when a close stops a run, and when a press is
// made for the person.
#include "engine/auto_presser.h"
#include "engine/close_requests.h"

#include <chrono>
#include <gtest/gtest.h>
#include <vector>

namespace fwup {
namespace {

// Requests to close, each at a time (seconds from the start) while the flash is or is not
// written, and what each does.
TEST(CloseRequests, WhileTheFlashIsWrittenTypedOnesWarnFirstAndAHangUpWaits) {
    using From = CloseRequests::From;
    using Action = CloseRequests::Action;
    struct Step {
        From from;
        bool writing;
        int second;
        Action action;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        bool dueAtTheEnd; // a close put off until the write has ended
    };
    const Row rows[] = {
        {"beforeOrAfterTheWriteAtOnce",
         {{From::typed, false, 0, Action::close},
          {From::hangUp, false, 0, Action::close},
          {From::process, false, 0, Action::close}},
         false},
        {"typedTwiceWithinFiveSeconds",
         {{From::typed, true, 0, Action::warn}, {From::typed, true, 5, Action::close}},
         false},
        {"typedAgainTooLateWarnsAgain",
         {{From::typed, true, 0, Action::warn},
          {From::typed, true, 6, Action::warn},
          {From::typed, true, 9, Action::close}},
         false},
        {"warnedThenTheWriteEnded",
         {{From::typed, true, 0, Action::warn}, {From::typed, false, 1, Action::close}},
         false},
        {"aProcessStopsAtOnce", {{From::process, true, 0, Action::close}}, false},
        {"hangUpWaitsForTheEnd",
         {{From::hangUp, true, 0, Action::wait}, {From::hangUp, true, 0, Action::none}},
         true},
        {"typedAfterAHangUpStillAsks",
         {{From::hangUp, true, 0, Action::wait}, {From::typed, true, 1, Action::warn}},
         true},
    };
    for (const Row& row : rows) {
        CloseRequests closing;
        const auto start = CloseRequests::Clock::now();
        for (const Step& step : row.steps) {
            EXPECT_EQ(
                closing.request(step.from, step.writing, start + std::chrono::seconds(step.second)),
                step.action)
                << row.name << " at " << step.second << " s";
            EXPECT_FALSE(closing.takeDue(true)) << row.name << ": the write goes on";
        }
        EXPECT_EQ(closing.takeDue(false), row.dueAtTheEnd) << row.name;
        EXPECT_FALSE(closing.takeDue(false)) << row.name << ": once";
    }
}

// What a stand-in for the person does on each look at a stage: `shown` counts the stages,
// `ms` is the time of the look, `lands` whether a press would land then.
TEST(PressSchedule, PressesWhereAPressLandsAndAgainOnlyAfterAWhile) {
    using Act = PressSchedule::Act;
    struct Look {
        std::uint64_t shown;
        int ms;
        bool lands;
        Act act;
    };
    struct Row {
        const char* name;
        bool always;
        std::vector<bool> held; // answers piped in before the first look
        std::vector<Look> looks;
    };
    const Row rows[] = {
        {"alwaysPressesEachStageOnceItLands",
         true,
         {},
         {{1, 0, false, Act::none}, {1, 10, true, Act::press}, {2, 20, true, Act::press}}},
        {"againOnTheSameStageOnlyAfterHalfASecond",
         true,
         {},
         {{1, 0, true, Act::press}, {1, 499, true, Act::none}, {1, 500, true, Act::press}}},
        {"answersOnlyWithHeldOnesEachOnce",
         false,
         {true, false},
         {{1, 0, true, Act::press},
          {2, 10, false, Act::none},
          {2, 20, true, Act::close},
          {3, 30, true, Act::none}}},
        {"noAnswerNoPress", false, {}, {{1, 0, true, Act::none}, {2, 600, true, Act::none}}},
        {"aCloseIsNotMadeAgain",
         false,
         {false},
         {{1, 0, true, Act::close}, {1, 900, true, Act::none}}},
        {"aHeldPressIsMadeAgainWhereItDidNotMoveTheStepsOn",
         false,
         {true},
         {{1, 0, true, Act::press}, {1, 600, true, Act::press}}},
    };
    for (const Row& row : rows) {
        PressSchedule presses(row.always);
        for (const bool answer : row.held)
            presses.hold(answer);
        const auto start = PressSchedule::Clock::now();
        for (const Look& look : row.looks) {
            bool asked = false;
            const Act act = presses.next(look.shown, start + std::chrono::milliseconds(look.ms),
                                         [&] { return asked = true, look.lands; });
            EXPECT_EQ(act, look.act) << row.name << " at " << look.ms << " ms";
            if (act != Act::none) {
                EXPECT_TRUE(asked) << row.name;
            }
        }
    }
}

} // namespace
} // namespace fwup
