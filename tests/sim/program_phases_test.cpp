// The program phases a simulator reports for benchmarks: each run of write blocks after an erase,
// from the first block in to the last programmed block's answer out, ended by any other request;
// and the time the instrument was busy, for the benchmark of whole updates.
#include "instrument-sim/summary.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fwup::sim {
namespace {

using std::chrono::microseconds;

ProgramPhases::TimePoint at(long long us) {
    return ProgramPhases::TimePoint(microseconds(us));
}

TEST(ProgramPhases, OneLinePerRunOfBlocksAfterAnErase) {
    enum Event { block, answered, erase, other };
    struct Row {
        const char* name;
        std::vector<std::pair<Event, long long>> events;
        std::string text;
    };
    const Row rows[] = {
        {"no blocks", {{other, 1}, {erase, 2}}, ""},
        {"a host that erases, programs, verifies and seals (one block by itself)",
         {{erase, 10},
          {other, 20},
          {block, 100},
          {answered, 150},
          {block, 160},
          {answered, 210},
          {other, 300},
          {block, 400},
          {answered, 450},
          {other, 600}},
         "program: first-block-in=100 us last-ack-out=210 us\n"},
        {"two hosts one after the other, each erasing first",
         {{erase, 10},
          {block, 100},
          {answered, 150},
          {other, 200},
          {erase, 300},
          {block, 500},
          {answered, 550}},
         "program: first-block-in=100 us last-ack-out=150 us\n"
         "program: first-block-in=500 us last-ack-out=550 us\n"},
        {"one block ahead: the answers come after the next block",
         {{erase, 10},
          {block, 100},
          {block, 120},
          {answered, 150},
          {block, 170},
          {answered, 200},
          {answered, 250}},
         "program: first-block-in=100 us last-ack-out=250 us\n"},
        {"a run whose one block was refused",
         {{erase, 1}, {block, 100}, {other, 200}},
         "program: first-block-in=100 us last-ack-out=0 us\n"},
        {"blocks that no erase went before", {{block, 100}, {answered, 150}}, ""},
    };
    for (const Row& row : rows) {
        ProgramPhases phases;
        for (const auto& [event, us] : row.events) {
            if (event == block) phases.blockIn(at(us));
            if (event == answered) phases.blockAnswered(at(us));
            if (event == erase) phases.otherRequest(1);
            if (event == other) phases.otherRequest(5);
        }
        EXPECT_EQ(phases.text(), row.text) << row.name;
    }
}

TEST(BusyTime, CountsRestartsAndTheRequestsThatWriteOrCheckTheFlash) {
    ProgramPhases program;
    program.otherRequest(1);
    program.blockIn(at(1000));
    program.blockAnswered(at(1400));
    program.otherRequest(5);
    program.otherRequest(1);
    program.blockIn(at(2000));
    program.blockAnswered(at(2100));

    BusyTime busy;
    busy.restarted(at(100), at(250));
    busy.restarted(at(5000), at(5150));
    busy.request(1, at(300), at(320));   // erase
    busy.request(5, at(1500), at(1510)); // checksum, twice
    busy.request(5, at(1520), at(1525));
    busy.request(3, at(1600), at(1700)); // finish
    busy.request(0, at(10), at(90));     // identify: the host's waiting, not the flash's work
    busy.request(7, at(1800), at(1900)); // start
    busy.request(1, at(400), at(350));   // an answer stamped before its request counts nothing
    EXPECT_EQ(busy.text(program),
              "busy: restarts=300 erase=20 program=500 verify=15 finish=100 (us)\n");
    EXPECT_EQ(BusyTime{}.text(ProgramPhases{}),
              "busy: restarts=0 erase=0 program=0 verify=0 finish=0 (us)\n");
}

} // namespace
} // namespace fwup::sim
