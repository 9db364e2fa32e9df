// The TARVO Multimeter and mAs updaters themselves, in the terminal, against the simulated HID
// bootloader on a testbed of faked USB devices: every way a run can end, the flash it leaves, the
// decoys it leaves alone, and --list, --info and --port.
#include "e2e_support.h"
#include "run_cases.h"
#include "support/child_process.h"
#include "support/sim_process.h"

#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace fwup::test {

namespace {

const ProductUnderTest& multimeter = productUnderTest("multimeter");
const ProductUnderTest& mas = productUnderTest("mas");

// ---- a whole run with --yes, one row per way it ends ----------------------------------------

class HidRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(HidRun, EndsWithItsExitCodeAndLeavesTheFlashAsExpected) {
    const RunCase& c = GetParam();
    SimProcess sim(c.simWords());
    ASSERT_FALSE(sim.testbed().empty());
    // Bounded: an unplugged instrument ends the run too, within about a second of the loss.
    const RunResult run = runUpdater(sim, productUnderTest(c.product), c.updaterWords(), 60000);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    expectInstrumentLeft(c, sim, run);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, HidRun, ::testing::ValuesIn(runCasesOf({"multimeter", "mas"})),
                         runCaseName);

// ---- instruments the updater must not take ---------------------------------------------------

// An mAs under the Multimeter's USB ids is found but never identified: the wait runs out and
// nothing is written. One with its own ids is not even found.
TEST(HidOtherFamily, IsNeverIdentified) {
    struct Row {
        std::vector<std::string> sim;
        bool found;
        std::string said; // why the wait was given up
    };
    for (const Row& row :
         {Row{{"--product-id", "0x0B01"}, true, "nothing answered on /dev/hidraw2"},
          Row{{}, false, "no TARVO Multimeter was found"}}) {
        SimProcess sim(simOptions(mas, row.sim));
        ASSERT_FALSE(sim.testbed().empty());
        const RunResult run = runUpdater(sim, multimeter, {"--yes", "--wait", "2"});
        EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
        EXPECT_TRUE(has(run.out, "Gave up after 2 s: " + row.said + ".")) << run.out;
        // A found instrument is sent back to its application at the end; nothing else ends
        // the simulator by itself.
        if (!row.found || sim.wait(10000) == -1) sim.stop();
        const std::string summary = sim.summary();
        EXPECT_TRUE(has(summary, "erase=0 write=0")) << summary;
        EXPECT_EQ(has(summary, "commands: identify=0 "), !row.found) << summary;
        EXPECT_TRUE(has(summary, "family=0 ")) << summary;
        EXPECT_TRUE(has(summary, "decoys: 0 bytes received")) << summary;
    }
}

// A device of the instrument that this user may not open is named once, with the package's udev
// rule as the way to get access; when the wait runs out that is a communication fault.
// On USB as on RS232: the rule that refused the package is said, with --info's same sentence;
// an older package that the instrument allows is said before the confirmation.
TEST(HidRefusalsAndOlder, SayTheRuleAndWhatTheUpdateInstalls) {
    struct Row {
        std::vector<std::string> sim;
        int exitCode;
        std::string said;
    };
    for (const Row& row :
         {Row{{"--min-version", "3.0"},
              5,
              "he instrument's firmware V1.9 accepts no package older than V3.0; the package is "
              "V2.1"},
          Row{{"--app-version", "2.4.0.1"},
              0,
              "he update installs V2.1 over V2.4 (older; the instrument allows it)"}}) {
        for (const char* mode : {"--info", "--yes"}) {
            SimProcess sim(simOptions(multimeter, row.sim));
            ASSERT_FALSE(sim.testbed().empty());
            const RunResult run = runUpdater(sim, multimeter, {mode});
            EXPECT_EQ(run.exitCode, row.exitCode) << mode << run.out << run.err;
            // --info gives the reason on standard output, the wizard its notice on standard error.
            EXPECT_TRUE(has(run.out + run.err, row.said)) << mode << run.out << run.err;
            if (sim.wait(10000) == -1) sim.stop();
        }
    }
}

TEST(HidAccess, ADeviceThatMayNotBeOpenedNamesTheUdevRule) {
    SimProcess sim(simOptions(multimeter, {"--no-decoys"}));
    ASSERT_FALSE(sim.testbed().empty());
    openTestbedToOtherUsers(sim.testbed());
    const RunResult run =
        runProgram(asUserWithoutRights({multimeter.updater, "--yes", "--wait", "2"}),
                   sim.preloadEnvironment());
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    expectAccessRefusedOnce(run.err, "/dev/hidraw2");
    sim.stop();
    EXPECT_TRUE(has(sim.summary(), "erase=0")) << sim.summary();
}

// Values the updater cannot work with safely: said once, and nothing is written.
TEST(HidUnusable, ABlockSizeBeyondTheLimitIsRefusedWithAMessage) {
    SimProcess sim(simOptions(multimeter, {"--block-size", "512"}));
    ASSERT_FALSE(sim.testbed().empty());
    const RunResult run = runUpdater(sim, multimeter, {"--yes", "--wait", "2"});
    EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
    const std::string said =
        "The instrument at /dev/hidraw2 cannot be updated: its write block size of 512 bytes";
    const std::size_t first = run.err.find(said);
    EXPECT_NE(first, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(said, first + 1), std::string::npos) << "said once\n" << run.err;
    sim.stop();
    EXPECT_TRUE(has(sim.summary(), "family=0 ")) << sim.summary();
}

// ---- stopping while the flash is written ------------------------------------------------------

enum class Stop { ctrlCOnce, ctrlCTwice, hangUp, terminate };

struct StopCase {
    const char* name;
    Stop stop;
    int exitCode;
    bool completes; // the update runs to its end
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class HidStopWhileWriting : public ::testing::TestWithParam<StopCase> {};

// During a paced update (a few seconds of writing): one Ctrl-C typed at the terminal only warns,
// and the terminal hanging up does not stop the write; the update completes, then the program
// ends. A second Ctrl-C within 5 s, or a termination request from another process, stops the
// write after the block in flight, and the instrument stays in its bootloader.
TEST_P(HidStopWhileWriting, EndsAsTheRequestSays) {
    const StopCase& c = GetParam();
    SimProcess sim(simOptions(multimeter, {"--pace"}));
    ASSERT_FALSE(sim.testbed().empty());
    ChildProcess process({multimeter.updater, "--yes", "--json"}, ChildProcess::Input::terminal,
                         sim.preloadEnvironment());
    ASSERT_TRUE(process.waitForOutput("\"phase\":\"program\"")) << process.output();
    switch (c.stop) {
    case Stop::ctrlCOnce:
    case Stop::ctrlCTwice:
        process.send("\x03");
        ASSERT_TRUE(process.waitForOutput("Press Ctrl-C again within 5 s to stop."))
            << process.output();
        if (c.stop == Stop::ctrlCTwice) process.send("\x03");
        break;
    case Stop::hangUp:
        process.hangUp();
        break;
    case Stop::terminate:
        process.signal(SIGTERM);
        break;
    }
    EXPECT_EQ(process.wait(60000), c.exitCode) << process.output() << process.errors();
    if (!c.completes || sim.wait(10000) == -1) sim.stop();
    const std::string summary = sim.summary();
    if (c.completes) {
        EXPECT_TRUE(holdsThePackage(sim, 0, multimeter)) << summary;
        EXPECT_TRUE(has(summary, "result: updated")) << summary;
        EXPECT_TRUE(has(summary, "started: yes")) << summary;
    } else {
        EXPECT_TRUE(has(summary, "result: incomplete")) << summary;
        EXPECT_TRUE(has(summary, "started: no")) << summary;
        EXPECT_TRUE(has(process.errors(), interruptedText)) << process.errors();
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, HidStopWhileWriting,
                         ::testing::Values(StopCase{"ctrlCOnce", Stop::ctrlCOnce, 0, true},
                                           StopCase{"ctrlCTwice", Stop::ctrlCTwice, 6, false},
                                           StopCase{"hangUp", Stop::hangUp, 0, true},
                                           StopCase{"terminate", Stop::terminate, 6, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- --list, --info, --port
// ----------------------------------------------------------------------

TEST(HidList, ShowsTheVendorPageDevicesWithIdsAndReportLengths) {
    SimProcess sim({"hid", "--product", "mas"});
    ASSERT_FALSE(sim.testbed().empty());
    const RunResult text = runUpdater(sim, mas, {"--list"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out,
              "hidraw1      /dev/hidraw1  1234:0c01  usb:1-2:1.0  input report 65 bytes, output "
              "report 65 bytes\n"
              "hidraw2      /dev/hidraw2  1f03:0c01  usb:1-3:1.0  input report 65 bytes, output "
              "report 129 bytes\n");
    const RunResult json = runUpdater(sim, mas, {"--list", "--json"});
    const nlohmann::json list = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(list.is_array() && list.size() == 2) << json.out;
    EXPECT_EQ(list[1]["vendorId"], "1f03");
    EXPECT_EQ(list[1]["productId"], "0c01");
    EXPECT_EQ(list[1]["location"], "1-3:1.0");
    EXPECT_EQ(list[1]["details"], "input report 65 bytes, output report 129 bytes");
    sim.stop();
    EXPECT_TRUE(has(sim.summary(), "commands: identify=0 ")) << sim.summary();
}

TEST(HidInfo, PrintsVersionsAndVerdictAndWritesNothing) {
    SimProcess sim(simOptions(multimeter, infoSimOptions));
    ASSERT_FALSE(sim.testbed().empty());
    const RunResult run = runUpdater(sim, multimeter, {"--info", "--json"});
    EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
    const nlohmann::json info = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(info.is_discarded()) << run.out;
    EXPECT_EQ(info["port"]["path"], "/dev/hidraw2");
    expectFields(info, infoFields);
    if (sim.wait(10000) == -1) sim.stop();
    EXPECT_TRUE(has(sim.summary(), "erase=0 write=0 finish=0")) << sim.summary();
}

TEST(HidPort, IsRefusedBeforeAnythingIsSent) {
    const RunResult run = runProgram({multimeter.updater, "--yes", "--port", "/dev/hidraw0"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(has(run.err, "it takes no port")) << run.err;
}

} // namespace
} // namespace fwup::test
