// Two engines in one process, each updating a simulated instrument of its own at the same time:
// nothing of one engine (its job, package, notices, input, steps) reaches the other.
#include "engine/update_sequence.h"
#include "platform/resources.h"
#include "support/engine_bench.h"
#include "support/sim_process.h"

#include <array>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

namespace fwup {
namespace {

using test::Do;
using test::on;

TEST(TwoEngines, UpdateTwoInstrumentsSideBySide) {
    std::array<std::unique_ptr<test::SimProcess>, 2> sims;
    std::array<std::unique_ptr<test::EngineBench>, 2> engines;
    for (std::size_t i = 0; i < 2; ++i) {
        sims[i] = std::make_unique<test::SimProcess>(
            std::vector<std::string>{"--app-version", "1.5.0.200", "--min-version", "1.0"});
        ASSERT_FALSE(sims[i]->port().empty());
        engines[i] = std::make_unique<test::EngineBench>(
            productResources(), EngineSetup{.words = {}, .devices = makeDeviceDirectory()});
        std::string problem;
        engines[i]->engine.usePort(sims[i]->port(), problem);
        // usePort reports a failure by filling problem; an empty string means the port was taken.
        ASSERT_EQ(problem, "");
    }
    // Each slot starts at -1, so a run that never stored its code fails the check below.
    std::array<int, 2> exitCodes{-1, -1};
    {
        // Each std::jthread joins when it is destroyed, so leaving this block waits for both runs
        // to end before any result below is read.
        std::array<std::jthread, 2> runs;
        for (std::size_t i = 0; i < 2; ++i)
            runs[i] = std::jthread([&, i] {
                exitCodes[i] =
                    engines[i]->run({on(414, Do::press), on(416, Do::press), on(418, Do::press)});
            });
    }
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(exitCodes[i], exit_code::updated) << i;
        // Only 414, 416 and 418 are pressed; the other pages are expected to appear without a key.
        EXPECT_EQ(engines[i]->pages(), (std::vector<int>{412, 414, 416, 417, 418})) << i;
        EXPECT_EQ(engines[i]->sequence.lastUpdate().firmwareBefore, "V1.5") << i;
        // The simulator is stopped before its summary is read.
        sims[i]->stop();
        EXPECT_NE(sims[i]->summary().find("result: updated"), std::string::npos)
            << sims[i]->summary();
    }
}

} // namespace
} // namespace fwup
