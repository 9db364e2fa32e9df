// The TARVO Dosemeter's updater itself, in the terminal, against the simulated instrument on a
// testbed of faked USB devices: the updater runs with umockdev's preload library and sees only
// the testbed. Every way an update ends, the flash it leaves, and --list, --info and --port.
#include "e2e_support.h"
#include "run_cases.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "support/sim_process.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace fwup::test {
namespace {

const ProductUnderTest& dosemeter = productUnderTest("dosemeter");
const std::string updater = dosemeter.updater;

// ---- a whole run with --yes, one row per way it ends --------------------------------------

class DosemeterRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(DosemeterRun, EndsWithItsExitCodeAndLeavesTheFlashAsExpected) {
    const RunCase& c = GetParam();
    SimProcess sim(c.simWords());
    ASSERT_FALSE(sim.testbed().empty());

    // A bounded run: an instrument that goes away must not leave the updater waiting.
    const RunResult run = runUpdater(sim, dosemeter, c.updaterWords());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    expectInstrumentLeft(c, sim, run);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, DosemeterRun, ::testing::ValuesIn(runCasesOf({"dosemeter"})),
                         runCaseName);

// The instrument runs its application at first: the service sequence switched it over, and the
// device that came back under the same node is the bootloader.
TEST(DosemeterSwitch, TheApplicationIsSwitchedOnceWithTheAccessCode) {
    SimProcess sim(simOptions(dosemeter, {}));
    ASSERT_FALSE(sim.testbed().empty());
    const RunResult run = runUpdater(sim, dosemeter, {"--yes"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    if (sim.wait(10000) == -1) sim.stop();
    const std::string summary = sim.summary();
    EXPECT_TRUE(has(summary, "service=restarted restarts=1 mode=bootloader")) << summary;
    EXPECT_TRUE(has(run.out, "[Enter] Next")) << run.out;
    EXPECT_TRUE(has(run.out, "Current firmware: V3.1")) << run.out;
}

// A locked instrument refuses the access code: nothing is switched, erased or written.
TEST(DosemeterSwitch, ALockedInstrumentShowsItsPageAndStaysInItsApplication) {
    SimProcess sim(simOptions(dosemeter, {"--fault", "locked"}));
    ASSERT_FALSE(sim.testbed().empty());
    const RunResult run = runUpdater(sim, dosemeter, {"--yes"});
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    sim.stop();
    EXPECT_TRUE(has(run.out, "TARVO Dosemeter is locked.")) << run.out;
    EXPECT_TRUE(has(sim.summary(), "service=refused restarts=0 mode=application")) << sim.summary();
}

// ---- the devices beside the instrument ----------------------------------------------------

const std::vector<std::string> decoys{"--node",  "ttyACM2",          "--decoy", "ttyACM0:0403:6001",
                                      "--decoy", "ttyACM1:1f03:0b01"};

TEST(DosemeterDevices, ListShowsEveryUsbSerialDeviceWithItsIdsInOrder) {
    SimProcess sim(simOptions(dosemeter, decoys));
    ASSERT_FALSE(sim.testbed().empty());
    const RunResult run = runUpdater(sim, dosemeter, {"--list"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "ttyACM0      /dev/ttyACM0  0403:6001  usb:1-2:1.0\n"
                       "ttyACM1      /dev/ttyACM1  1f03:0b01  usb:1-3:1.0\n"
                       "ttyACM2      /dev/ttyACM2  1f03:0a2a  usb:1-4:1.0\n");
    sim.stop();
}

// With nothing to list, the text list says so on standard error; scripts still read an empty
// standard output, or an empty JSON list.
TEST(DosemeterDevices, AnEmptyListSaysSo) {
    // A testbed without devices; a sanitizer build lets umockdev's library come first.
    const ScratchDir testbed;
    const auto runEmpty = [&](std::vector<std::string> words) {
        words.insert(words.begin(), updater);
        return runProgram(words, {"LD_PRELOAD=libumockdev-preload.so.0",
                                  "UMOCKDEV_DIR=" + testbed.path().string(),
                                  "ASAN_OPTIONS=verify_asan_link_order=0"});
    };
    const RunResult text = runEmpty({"--list"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "no instruments found\n");
    const RunResult json = runEmpty({"--list", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out, "[]\n");
    EXPECT_EQ(json.err, "");
}

TEST(DosemeterDevices, TheInstrumentIsFoundBehindOtherDevices) {
    SimProcess sim(simOptions(dosemeter, decoys));
    ASSERT_FALSE(sim.testbed().empty());
    const RunResult run = runUpdater(sim, dosemeter, {"--yes"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    if (sim.wait(10000) == -1) sim.stop();
    EXPECT_TRUE(holdsThePackage(sim, 0, dosemeter)) << sim.summary();
}

// A device of the instrument that this user may not open is named once, with the package's udev
// rule as the way to get access; waiting goes on, and when the wait runs out that is a
// communication fault.
TEST(DosemeterDevices, ADeviceThatMayNotBeOpenedNamesTheUdevRule) {
    SimProcess sim(simOptions(dosemeter, {}));
    ASSERT_FALSE(sim.testbed().empty());
    openTestbedToOtherUsers(sim.testbed());
    const RunResult run = runProgram(asUserWithoutRights({updater, "--yes", "--wait", "2"}),
                                     sim.preloadEnvironment());
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    expectAccessRefusedOnce(run.err, "/dev/ttyACM0");
    sim.stop();
    EXPECT_TRUE(has(sim.summary(), "erase=0")) << sim.summary();
}

// ---- --info and --port --------------------------------------------------------------------

struct InfoCase {
    const char* name;
    std::vector<std::string> sim;
    std::vector<std::string> words;
    std::vector<std::string> shown; // parts of the text answer
    std::vector<JsonField> fields;  // fields of the JSON answer (--json)
    bool reachesBootloader;
};

void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << c.name;
}

class DosemeterInfo : public ::testing::TestWithParam<InfoCase> {};

TEST_P(DosemeterInfo, SaysWhatItSeesAndNeverSwitchesTheApplication) {
    const InfoCase& c = GetParam();
    SimProcess sim(simOptions(dosemeter, c.sim));
    ASSERT_FALSE(sim.testbed().empty());
    std::vector<std::string> words{"--info"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const RunResult run = runUpdater(sim, dosemeter, words);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    for (const std::string& text : c.shown)
        EXPECT_TRUE(has(run.out, text)) << text << "\n" << run.out;
    if (!c.fields.empty()) expectFields(parseJsonLine(run.out), c.fields);
    if (!c.reachesBootloader || sim.wait(10000) == -1) sim.stop();
    const std::string summary = sim.summary();
    EXPECT_TRUE(has(summary, "erase=0 write=0 finish=0")) << summary;
    EXPECT_TRUE(has(summary, "service=none")) << summary;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DosemeterInfo,
    ::testing::Values(
        InfoCase{"applicationText",
                 {},
                 {},
                 {"Port:        ttyACM0 (/dev/ttyACM0)\n",
                  "Instrument:  runs its application, which answered \"LMR-Hallborn TARVO "
                  "Dosemeter V3.1.0.5\"\n",
                  "Package:     V3.2, build 17, for bootloader 2.00.00 to 2.99.99\n",
                  "Verdict:     not judged\n"},
                 {},
                 false},
        InfoCase{"applicationJson",
                 {},
                 {"--json"},
                 {},
                 {{"/found", true},
                  {"/application/running", true},
                  {"/application/answer", "LMR-Hallborn TARVO Dosemeter V3.1.0.5"},
                  {"/package/firmware", "V3.2"},
                  {"/package/bootloaderMax", "2.99.99"},
                  {"/compatible", nullptr},
                  {"/exitCode", 0}},
                 false},
        InfoCase{"bootloaderJson",
                 {"--bootloader"},
                 {"--json"},
                 {},
                 {{"/port/vendorId", "1f03"},
                  {"/port/productId", "0a2b"},
                  {"/bootloader/name", "TARVO Dosemeter Bootloader"},
                  {"/bootloader/version", "2.10.03"},
                  {"/instrument/firmware", "V3.1"},
                  {"/instrument/minimum", "V3.0"},
                  {"/package/bootloaderMin", "2.00.00"},
                  {"/verdict", "compatible"}},
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DosemeterCommandLine, APortIsRefusedBecauseTheInstrumentIsFoundByItsIds) {
    const RunResult run = runProgram({updater, "--port", "/dev/ttyACM0", "--yes"});
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_TRUE(has(run.err, "finds its instrument by itself")) << run.err;
}

TEST(DosemeterCommandLine, Version) {
    const RunResult run = runProgram({updater, "--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "LMR TARVO Dosemeter Updater 1.0.0.0\n");
}

} // namespace
} // namespace fwup::test
