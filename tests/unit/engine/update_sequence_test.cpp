#include "platform/resources.h"
#include "sequence_driver.h"
#include "support/engine_bench.h"
#include "support/srecord_text.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fwup {
namespace {

using test::Act;
using test::Do;
using test::on;
using test::Reply;
using test::SequenceDriver;

// --- pure pieces

struct VersionCase {
    int version, subversion, revision, build;
    std::string config;
    std::size_t size;
    std::string text;
};

class FormatVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(FormatVersionTest, Text) {
    const VersionCase& c = GetParam();
    EXPECT_EQ(formatVersion(c.version, c.subversion, c.revision, c.build, c.config, c.size),
              c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatVersionTest,
    ::testing::Values(VersionCase{2, 0, 13, 371, std::string(4, '\0'), 64, "V2.0.13"},
                      VersionCase{2, 1, -3, 0, "", 64, "V2.1RC3"},
                      VersionCase{2, 0, 0, 5, std::string("AB\0\0", 4), 64, "V2.0AB"},
                      VersionCase{0, 0, 0, 0, "ABCD", 64, "-"},
                      VersionCase{0, 0, 0, 7, "", 64, "V0.0"}, // the build counts, unshown
                      VersionCase{1, 2, 3, 0, "ABCDEF", 64, "V1.2.3ABCD"},
                      VersionCase{-1, 0, 0, 0, "", 64, "V65535.0"}, // unsigned 16-bit
                      VersionCase{2, 0, 13, 0, "", 5, "V2.0"},      // cut to the buffer
                      VersionCase{2, 0, 13, 0, "", 0, ""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct WeightsCase {
    std::optional<std::string> text;
    ProgressWeights weights;
};

class ProgressWeightsTest : public ::testing::TestWithParam<WeightsCase> {};

TEST_P(ProgressWeightsTest, Parse) {
    const ProgressWeights w = parseProgressWeights(GetParam().text);
    EXPECT_EQ(w.erase, GetParam().weights.erase);
    EXPECT_EQ(w.program, GetParam().weights.program);
    EXPECT_EQ(w.verify, GetParam().weights.verify);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressWeightsTest,
    ::testing::Values(WeightsCase{"10;100;10", {10, 100, 10}},
                      WeightsCase{" 5; +6;7 and more", {5, 6, 7}},
                      WeightsCase{std::nullopt, {0, 1, 0}}, WeightsCase{"1;2", {0, 1, 0}},
                      WeightsCase{"0;0;0", {0, 1, 0}},  // nothing to divide by
                      WeightsCase{"1;-1;0", {0, 1, 0}}, // would wrap to a zero sum
                      WeightsCase{"1;4294967296;0", {0, 1, 0}}, WeightsCase{"1 ;2;3", {0, 1, 0}},
                      WeightsCase{"0;0;7", {0, 0, 7}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct PercentCase {
    ProgressWeights weights;
    int phase, percent, elapsed, previous;
    std::uint32_t shown;
};

class ProgressPercentTest : public ::testing::TestWithParam<PercentCase> {};

TEST_P(ProgressPercentTest, Shown) {
    const PercentCase& c = GetParam();
    EXPECT_EQ(progressPercent(c.weights, static_cast<std::uint8_t>(c.phase),
                              static_cast<std::uint8_t>(c.percent),
                              static_cast<std::uint32_t>(c.elapsed),
                              static_cast<std::uint32_t>(c.previous)),
              c.shown);
}

constexpr ProgressWeights weighted{10, 100, 10};
constexpr ProgressWeights plain{0, 1, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressPercentTest,
    ::testing::Values(PercentCase{weighted, 1, 0, 0, 0, 0},      // erase starts at 0
                      PercentCase{weighted, 1, 0, 9, 0, 7},      //
                      PercentCase{weighted, 1, 0, 10, 0, 8},     // and stops at 8
                      PercentCase{weighted, 1, 0, 500, 0, 8},    //
                      PercentCase{weighted, 2, 50, 3, 8, 49},    // 41 + 8
                      PercentCase{weighted, 2, 100, 0, 8, 91},   // 83 + 8
                      PercentCase{weighted, 5, 0, 0, 91, 91},    // verify starts at 0 + 83 + 8
                      PercentCase{weighted, 5, 0, 10, 91, 99},   // 8 + 83 + 8
                      PercentCase{weighted, 5, 0, 60, 91, 99},   //
                      PercentCase{weighted, 3, 100, 5, 99, 99},  // finish keeps the bar
                      PercentCase{plain, 1, 0, 30, 0, 0},        // default: erase shows 0
                      PercentCase{plain, 2, 37, 0, 0, 37},       // programming follows
                      PercentCase{plain, 5, 0, 0, 37, 100},      // verify shows 100
                      PercentCase{{0, 0, 0}, 2, 50, 0, 12, 12}), // never divides by zero
    [](const auto& info) { return "case" + std::to_string(info.index); });

// --- the sequence against a scripted instrument

// The shipped pages (415 and 421 are absent there).
void addShippedPages(ResourceTable& r) {
    r.strings[412] = "\nPlease follow these instructions!\n\n<#0000FF\t1) Disconnect "
                     "DC-Power-cable if connected.\n<#0000FF\t2) Make sure SWIFTPROBEnetline is "
                     "turned off.\n<#0000FF\t3) Connect RS232 to the PC.\n<#0000FF\t4) Connect "
                     "DC-Power-cable.";
    r.strings[413] = "Cancel\n";
    r.strings[414] = "OK\n\n#0000FFConnection to SWIFTPROBEnetline established.";
    r.strings[416] = "Start update\n\n#FF0000The following firmware update\n#FF0000is an "
                     "irreversible procedure!";
    r.strings[417] = "Cancel\n\nUpdating firmware. Please wait ...";
    r.strings[418] = "Finish\n\nUpdate successful";
    r.strings[419] = "OK\n\n#FF0000Communication error occured.\n#FF0000Update did not succeed.";
    r.strings[420] = r.strings[419];
    r.strings[422] = "Quit\n\nUpdate not compatible with hardware version.\nPlease contact LMR.";
    r.strings[423] = "Quit\n\nDowngrade not possible.\nPlease contact LMR.";
}

std::unique_ptr<TransportDriver> makeSequenceDriver(DriverContext& context) {
    return std::make_unique<SequenceDriver>(context);
}
constexpr std::array<DriverEntry, 1> testDrivers{{{"TEST", makeSequenceDriver}}};

struct Config {
    std::vector<std::string> words;
    UpdateSequenceOptions options;
    std::map<int, std::string> addStrings;
    bool package = true; // the program carries a firmware package
};

ResourceTable makeResources(const Config& config) {
    ResourceTable r;
    addShippedPages(r);
    r.strings[403] = "SWIFTPROBEnetline";
    r.strings[407] = "TEST";
    r.strings[408] = "0";
    r.bitmaps[410] = r.keep("BM410");
    r.bitmaps[411] = r.keep("BM411");
    for (const auto& [id, text] : config.addStrings)
        r.strings[id] = text;
    if (config.package)
        r.blobs[{"IMAGE", 402}] =
            r.keep(test::sRecordText({{0x104000, std::vector<std::uint8_t>(16, 0x5A)}}));
    return r;
}

// A package 2.0.13 and a target with 2.0.12 whose bootloader takes it.
ImageDescriptor compatibleDescriptor() {
    ImageDescriptor d{};
    std::strcpy(d.targetName, "TEST");
    d.bootloaderVersion = 100;
    d.btlMin = 100;
    d.version = 2;
    d.revision = 13;
    d.build = 371;
    d.targetVersion = 2;
    d.targetRevision = 12;
    d.versionMin = 2;
    return d;
}

// The resources come first: the engine reads them as it is made.
struct BenchResources {
    ResourceTable resources;
};

// One engine with its steps over the scripted instrument, the person's input and a recording
// observer.
class Bench : private BenchResources, public test::EngineBench {
public:
    explicit Bench(const Config& config = {})
        : BenchResources{makeResources(config)},
          EngineBench(BenchResources::resources,
                      EngineSetup{.words = config.words,
                                  .devices = makeDeviceDirectory(),
                                  .drivers = testDrivers},
                      config.options),
          driver(static_cast<SequenceDriver&>(*engine.driver())) {
        driver.descriptor = compatibleDescriptor();
        act = [this](Do what) {
            switch (what) {
            case Do::garbleAndPress:
                driver.failingPasses = 1;
                input.buttonPressed();
                break;
            case Do::swapAndPress:
                driver.swapTarget(swapTo);
                input.buttonPressed();
                break;
            case Do::unplug:
                driver.identified = false;
                break;
            case Do::releaseProgram:
                driver.holdProgram = false;
                break;
            default:
                break;
            }
        };
    }

    using BenchResources::resources;
    SequenceDriver& driver;
    ImageDescriptor swapTo{}; // what Do::swapAndPress makes answer
};

// Ways to set up the instrument and the package.
using Setup = std::function<void(SequenceDriver&, ImageDescriptor&)>;

Setup failJob(int code, int result) {
    return [=](SequenceDriver& driver, ImageDescriptor&) { driver.script(code, {{result}}); };
}
const Setup noTarget = [](SequenceDriver& driver, ImageDescriptor&) { driver.identified = false; };
const Setup notCompatible = [](SequenceDriver&, ImageDescriptor& d) { d.btlMin = 200; };
const Setup downgrade = [](SequenceDriver&, ImageDescriptor& d) { d.versionMin = 3; };
const Setup holdProgram = [](SequenceDriver& driver, ImageDescriptor&) {
    driver.holdProgram = true;
};
// The target runs its application; job 6 restarts it, into its bootloader when `intoBootloader`.
Setup applicationMode(bool intoBootloader) {
    return [=](SequenceDriver& driver, ImageDescriptor&) {
        driver.linkMode = -1;
        driver.afterJob = [&driver, intoBootloader](int code, int result) {
            if (code == job::enterBootloader && result == 0)
                driver.restart(intoBootloader ? 1 : -1);
        };
    };
}
// The target runs its application and refuses the switch into its bootloader with `result`.
Setup switchFails(int result) {
    return [=](SequenceDriver& driver, ImageDescriptor&) {
        driver.linkMode = -1;
        driver.script(job::enterBootloader, {Reply{result}});
    };
}
const Setup stuckSwitch = [](SequenceDriver& driver, ImageDescriptor&) {
    driver.linkMode = -1;
    driver.script(job::enterBootloader, {Reply{0, true}});
};

// The closing page of a run that has nothing to update (no package).
const std::string nothingToUpdate = "page text Finish\n\n#FF0000Nothing can be updated.";

const std::map<int, std::string> page415{{415, "OK\n\nPlease try again."}};
const std::map<int, std::string> page421{{421, "Quit\n\nTarget is locked."}};

struct Scenario {
    const char* name;
    Setup setup;
    std::vector<Act> acts;
    std::vector<int> pages;
    int exitCode;
    struct More {
        bool writes = false; // the update job was requested
        bool stop = false;   // stopAtFirstFailure
        std::vector<std::string> words = {};
        std::map<int, std::string> addStrings = {};
        bool package = true;
    } more = {};
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

class SequenceScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(SequenceScenario, PagesAndExitCode) {
    const Scenario& s = GetParam();
    Bench bench({s.more.words, {s.more.stop}, s.more.addStrings, s.more.package});
    if (s.setup) s.setup(bench.driver, bench.driver.descriptor);
    EXPECT_EQ(bench.run(s.acts), s.exitCode);
    EXPECT_EQ(bench.pages(), s.pages);
    EXPECT_EQ(bench.driver.requests(job::erase) > 0, s.more.writes);
    EXPECT_EQ(bench.observer.calls().back(), "ended");
}

const Do press = Do::press;
const Do close = Do::close;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    States, SequenceScenario,
    ::testing::Values(
        Scenario{"Updated", nullptr,
                 {on(414, press), on(416, press), on(418, press)},
                 {412, 414, 416, 417, 418}, exit_code::updated, {.writes = true}},
        Scenario{"UpdateFailedStartsOver", failJob(job::program, result::checksumMismatch),
                 {on(414, press), on(416, press), on(419, press), on(414, close)},
                 {412, 414, 416, 417, 419, 412, 414}, exit_code::updateFailed, {.writes = true}},
        Scenario{"CommunicationFaultStartsOver", failJob(job::program, result::noAnswer),
                 {on(414, press), on(416, press), on(420, press), on(414, close)},
                 {412, 414, 416, 417, 420, 412, 414}, exit_code::communicationFault,
                 {.writes = true}},
        Scenario{"LockedShowsItsPage", failJob(job::erase, result::locked),
                 {on(414, press), on(416, press), on(421, press)},
                 {412, 414, 416, 417, 421}, exit_code::targetLocked,
                 {.writes = true, .addStrings = page421}},
        Scenario{"LockedWithoutPageEndsAtOnce", failJob(job::erase, result::locked),
                 {on(414, press), on(416, press)},
                 {412, 414, 416, 417}, exit_code::targetLocked, {.writes = true}},
        Scenario{"NotCompatible", notCompatible,
                 {on(414, press), on(416, press), on(422, press)},
                 {412, 414, 416, 417, 422}, exit_code::notCompatible},
        Scenario{"Downgrade", downgrade,
                 {on(414, press), on(416, press), on(423, press)},
                 {412, 414, 416, 417, 423}, exit_code::downgradeRefused},
        Scenario{"DowngradeAllowed", downgrade,
                 {on(414, press), on(416, press), on(418, press)},
                 {412, 414, 416, 417, 418}, exit_code::updated,
                 {.writes = true, .words = {"-DOWNGRADE"}}},
        Scenario{"FaultWhileSwitchingToBootloader", switchFails(result::noAnswer),
                 {on(412, press, job::waitDisconnected), on(420, press), on(412, close)},
                 {412, 413, 420, 412}, exit_code::communicationFault},
        Scenario{"LockedWhileSwitchingToBootloader", switchFails(result::locked),
                 {on(412, press, job::waitDisconnected), on(421, press)},
                 {412, 413, 421}, exit_code::targetLocked, {.addStrings = page421}},
        Scenario{"CancelledWaitShowsRetryPage", noTarget,
                 {on(412, press), on(415, close)},
                 {412, 415}, exit_code::cancelled, {.addStrings = page415}},
        // A press before any instrument is there ends only that wait, and says why nothing moved.
        Scenario{"APressBeforeAnyInstrumentSaysNoneIsThere", noTarget,
                 {on(412, press), {"notice No SWIFTPROBEnetline found yet.", close,
                  job::waitConnected}},
                 {412, 412}, exit_code::cancelled},
        Scenario{"CancelledWaitWithoutRetryPage", noTarget,
                 {on(412, press), {"page 412", close, job::waitConnected}}, // the second wait
                 {412, 412}, exit_code::cancelled},
        Scenario{"UnpluggedOnTargetFound", nullptr,
                 {on(414, Do::unplug), on(412, close)},
                 {412, 414, 412}, exit_code::cancelled},
        Scenario{"UnpluggedOnConfirmation", nullptr,
                 {on(414, press), on(416, Do::unplug), on(412, close)},
                 {412, 414, 416, 412}, exit_code::cancelled},
        Scenario{"JobThreadFailed", nullptr,
                 {{nothingToUpdate, press}},
                 {}, exit_code::updateFailed, {.package = false}},
        Scenario{"JobThreadFailedClosed", nullptr,
                 {{nothingToUpdate, close}},
                 {}, exit_code::updateFailed, {.package = false}},
        Scenario{"CancelDuringUpdate", holdProgram,
                 {on(414, press), on(416, press), on(417, press, job::program), on(419, press),
                  on(414, close)},
                 {412, 414, 416, 417, 419, 412, 414}, exit_code::updateFailed,
                 {.writes = true, .words = {"-CANCEL"}}},
        Scenario{"BootloaderStart", applicationMode(true),
                 {on(412, press, job::waitDisconnected), on(414, close)},
                 {412, 413, 414}, exit_code::cancelled},
        Scenario{"BootloaderTimerRunsOut", stuckSwitch,
                 {on(412, press, job::waitDisconnected), on(413, Do::timer), on(415, close)},
                 {412, 413, 415}, exit_code::communicationFault, {.addStrings = page415}},
        Scenario{"BootloaderNotReached", applicationMode(false),
                 {on(412, press, job::waitDisconnected), on(415, close)},
                 {412, 413, 415}, exit_code::communicationFault, {.addStrings = page415}},
        // No product has page 415: the instructions show again, under the reason, and wait for
        // the go again.
        Scenario{"SwitchRefusedShowsTheInstructions", switchFails(result::cancelled),
                 {on(412, press, job::waitDisconnected), {"notice The instrument refused to "
                  "switch into its bootloader.", close, job::waitDisconnected}},
                 {412, 413, 412}, exit_code::updateFailed},
        Scenario{"SwitchCancelledByTheUser", stuckSwitch,
                 {on(412, press, job::waitDisconnected), on(413, press), on(412, close)},
                 {412, 413, 412}, exit_code::cancelled, {.words = {"-CANCEL"}}},
        // The headless mode: the first failure ends the run.
        Scenario{"StopUpdateFailed", failJob(job::program, result::checksumMismatch),
                 {on(414, press), on(416, press), on(419, press)},
                 {412, 414, 416, 417, 419}, exit_code::updateFailed,
                 {.writes = true, .stop = true}},
        Scenario{"StopCommunicationFault", failJob(job::verify, result::noAnswer),
                 {on(414, press), on(416, press), on(420, press)},
                 {412, 414, 416, 417, 420}, exit_code::communicationFault,
                 {.writes = true, .stop = true}},
        Scenario{"StopFaultWhileSwitching", switchFails(result::noAnswer),
                 {on(412, press, job::waitDisconnected), on(420, press)},
                 {412, 413, 420}, exit_code::communicationFault, {.stop = true}},
        Scenario{"StopCancelledWait", noTarget,
                 {on(412, press)},
                 {412}, exit_code::cancelled, {.stop = true, .addStrings = page415}},
        Scenario{"StopJobThreadFailed", nullptr,
                 {{nothingToUpdate, press}},
                 {}, exit_code::updateFailed, {.stop = true, .package = false}},
        Scenario{"StopBootloaderTimerRunsOut", stuckSwitch,
                 {on(412, press, job::waitDisconnected), on(413, Do::timer)},
                 {412, 413}, exit_code::communicationFault, {.stop = true}},
        Scenario{"StopBootloaderNotReached", applicationMode(false),
                 {on(412, press, job::waitDisconnected)},
                 {412, 413}, exit_code::communicationFault, {.stop = true}},
        Scenario{"StopSwitchRefused", switchFails(result::cancelled),
                 {on(412, press, job::waitDisconnected)},
                 {412, 413}, exit_code::updateFailed, {.stop = true}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The wait says that it looks; the switch into the bootloader says what goes on while the
// instrument restarts, until it is found again.
TEST(Sequence, SaysThatItLooksAndThatTheInstrumentIsBeingSwitched) {
    Bench bench;
    applicationMode(true)(bench.driver, bench.driver.descriptor);
    EXPECT_EQ(bench.run({on(412, press, job::waitDisconnected), on(414, close)}),
              exit_code::cancelled);
    const int looking = bench.observer.find("looking for any");
    const int switching = bench.observer.find("page 413");
    const int said =
        bench.observer.find("notice The instrument is being switched to its update mode.");
    EXPECT_NE(looking, -1);
    EXPECT_LT(looking, switching);
    EXPECT_GT(said, switching);
    // Found again: the line is cleared as the instrument's page shows.
    const int cleared = bench.observer.find("notice ", static_cast<std::size_t>(said));
    EXPECT_NE(cleared, -1);
    EXPECT_LT(cleared, bench.observer.find("page 414"));
}

TEST(Sequence, HeaderShowsProductAndBothVersions) {
    Bench bench({{}, {}, {{403, "SWIFTPROBE\nnetline"}}});
    ImageDescriptor d = compatibleDescriptor();
    d.revision = -1;
    bench.driver.descriptor = d;
    bench.run({on(414, close)});
    EXPECT_TRUE(bench.recorded("product SWIFTPROBE netline"));
    EXPECT_TRUE(bench.recorded("new V2.0RC1"));
    // "-" while looking for the target, its version once found.
    EXPECT_LT(bench.observer.find("current -"), bench.observer.find("current V2.0.12"));
    EXPECT_LT(bench.observer.find("current V2.0.12"), bench.observer.find("page 414"));
}

// A package that cannot be read ends the run as a failure that says why, never as the page of
// a successful update.
TEST(Sequence, AnUnreadablePackageSaysWhyAndIsAFailure) {
    Bench bench;
    bench.resources.blobs[{"IMAGE", 402}] = bench.resources.keep("S1050000AABB00\r\n");
    EXPECT_EQ(bench.run({{nothingToUpdate, press}}), exit_code::updateFailed);
    EXPECT_TRUE(bench.pages().empty()) << "no page of the string table, 418 least of all";
    const std::string problem = "the firmware package could not be loaded: Error in line 1: "
                                "Checksum error !";
    EXPECT_NE(bench.observer.find("notice T" + problem.substr(1)), -1);
    EXPECT_EQ(bench.sequence.lastUpdate().problem, problem);
}

TEST(Sequence, FixedNewFirmwareTextAndMissingProductName) {
    Bench bench({{}, {}, {{404, "Release 7;\tas is"}}});
    bench.resources.strings.erase(403);
    bench.run({on(414, close)});
    EXPECT_TRUE(bench.recorded("product -"));
    EXPECT_TRUE(bench.recorded("new Release 7;\tas is"));
}

// The button stays usable on the bootloader and update pages only with "-CANCEL"; then the
// progress bar, which shares its place, stays hidden.
class CancelSwitch : public ::testing::TestWithParam<bool> {};

TEST_P(CancelSwitch, ButtonAndBarOnSwitchAndUpdatePages) {
    const bool cancel = GetParam();
    Config config;
    if (cancel) config.words = {"-CANCEL"};
    Bench bench(config);
    ImageDescriptor unused{};
    applicationMode(true)(bench.driver, unused);
    bench.driver.holdProgram = true;
    EXPECT_EQ(bench.run({on(412, press, job::waitDisconnected), on(414, press), on(416, press),
                         on(417, close)}),
              exit_code::cancelled);
    EXPECT_EQ(bench.pages(), (std::vector<int>{412, 413, 414, 416, 417}));

    // The page first says what happens, then the button goes unless it may cancel.
    const auto switching = bench.callsAfter("page 413", "page 414");
    ASSERT_GE(switching.size(), 3u);
    EXPECT_EQ(switching[0], "notice The instrument is being switched to its update mode.");
    EXPECT_EQ(switching[1] == "hide button", !cancel);
    EXPECT_EQ(switching[cancel ? 1 : 2], "timer 30000");
    // Stopped once the target is back, before its page shows.
    EXPECT_NE(std::find(switching.begin(), switching.end(), "timer 0"), switching.end());

    const auto updating = bench.callsAfter("page 417", "ended");
    const auto has = [&](const std::string& call) {
        return std::find(updating.begin(), updating.end(), call) != updating.end();
    };
    EXPECT_EQ(has("hide button"), !cancel);
    EXPECT_EQ(has("show progress and bar"), !cancel);
    EXPECT_EQ(has("show progress"), cancel);
}

INSTANTIATE_TEST_SUITE_P(Cases, CancelSwitch, ::testing::Bool());

// Once the wizard has ended, presses and closes (a double click on "Finish", the window
// answering the steps' close on its own thread) cancel nothing: the start of the
// application that follows runs.
TEST(WizardInput, OnceCancellingHasStoppedNoPressCancelsAJob) {
    Bench bench;
    int cancelled = 0;
    JobExchange& exchange = bench.engine.exchange();
    ASSERT_EQ(exchange.startJobThread(), 0);
    bench.input.closeRequested();
    // As the steps end.
    bench.input.stopCancelling();
    exchange.endClosing();
    std::atomic<bool> done{false};
    std::thread window([&] {
        while (!done.load()) {
            bench.input.buttonPressed();
            bench.input.closeRequested();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 20; ++i)
        if (exchange.runJob(job::startApplication, 0, nullptr, nullptr) != 0) ++cancelled;
    done.store(true);
    window.join();
    exchange.stopJobThread();
    EXPECT_EQ(cancelled, 0);
}

// A close sticks: one that comes while no job is pending (the steps between two jobs) ends the
// job they ask for next, instead of being lost with nobody to close again, and the start of the
// application at their end still runs.
TEST(Close, InTheGapBetweenTwoJobsEndsTheRunAndTheApplicationIsStillStarted) {
    struct Row {
        const char* name;
        std::string during; // the report in whose moment the person closes
        std::vector<int> pages;
    };
    const Row rows[] = {
        {"afterTheIdentification", "page 414", {412, 414}},
        {"afterTheConfirmation", "page 416", {412, 414, 416}},
        {"beforeTheFirstWait", "page 412", {412}},
    };
    for (const Row& row : rows) {
        Bench bench;
        // On the steps' thread, as the stage is reported: no job is pending then.
        bench.observer.during = [&](const std::string& call) {
            if (call != row.during) return;
            EXPECT_EQ(bench.engine.pendingJob(), 0) << row.name;
            bench.input.closeRequested();
        };
        std::vector<Act> acts;
        for (int page : {414, 416})
            if (std::find(row.pages.begin(), row.pages.end(), page) != row.pages.end() &&
                "page " + std::to_string(page) != row.during)
                acts.push_back(on(page, press));
        EXPECT_EQ(bench.run(acts), exit_code::cancelled) << row.name;
        EXPECT_EQ(bench.pages(), row.pages) << row.name;
        EXPECT_EQ(bench.driver.requests(job::erase), 0) << row.name;
        EXPECT_EQ(bench.driver.requests(job::startApplication), 1) << row.name;
    }
}

// After "Finish" the target's application is started when it is in its bootloader.
class StartApplication : public ::testing::TestWithParam<int> {};

TEST_P(StartApplication, OnlyWhenLinkModeIsPositive) {
    Bench bench;
    bench.driver.linkMode = GetParam();
    EXPECT_EQ(bench.run({on(414, press), on(416, press), on(418, press)}), exit_code::updated);
    std::vector<int> expected{job::erase, job::program, job::verify, job::finish};
    if (GetParam() > 0) expected.push_back(job::startApplication);
    const std::vector<int> jobs = bench.driver.jobs();
    ASSERT_GE(jobs.size(), expected.size());
    EXPECT_EQ(std::vector<int>(jobs.end() - static_cast<long>(expected.size()), jobs.end()),
              expected);
    // The steps ask for their close before the start; the start is said as it goes out.
    const std::vector<std::string> calls = bench.observer.calls();
    const std::vector<std::string> end(calls.end() - (GetParam() > 0 ? 3 : 2), calls.end());
    const std::vector<std::string> expectedEnd =
        GetParam() > 0 ? std::vector<std::string>{"close asked", "starting", "ended"}
                       : std::vector<std::string>{"close asked", "ended"};
    EXPECT_EQ(end, expectedEnd);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartApplication, ::testing::Values(1, 0));

// An update whose write was interrupted (a cancel, a failure or a fault between the erase and the
// end of the finish) leaves the instrument in its bootloader, which the next run needs: no start
// command, and the result says that it has no working firmware. A locked instrument refuses the
// erase: its application is started as after any refusal.
struct WriteCase {
    const char* name;
    Setup setup;
    std::vector<Act> acts;
    bool interrupted; // the last update
    bool said;        // the notice came with a result page
    int exitCode;
    bool closedWhileWriting = false;
    std::vector<std::string> words = {};
    bool stop = false;
    std::map<int, std::string> addStrings = {};
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class AfterTheWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(AfterTheWrite, TheInstrumentIsStartedOnlyWhenTheWriteWasNotInterrupted) {
    const WriteCase& c = GetParam();
    Bench bench({c.words, {c.stop}, c.addStrings});
    if (c.setup) c.setup(bench.driver, bench.driver.descriptor);
    EXPECT_EQ(bench.run(c.acts), c.exitCode);
    EXPECT_EQ(bench.sequence.lastUpdate().interrupted, c.interrupted);
    EXPECT_EQ(bench.driver.requests(job::startApplication) > 0, !c.interrupted);
    // Said with the result, once the write has ended; a window closed during the write shows
    // no result.
    const int notice = bench.observer.find("notice " + std::string(interruptedWriteNotice));
    EXPECT_EQ(notice != -1, c.said);
    if (notice != -1) {
        EXPECT_GT(notice, bench.observer.find("hide progress"));
    }
    EXPECT_EQ(!bench.writingAtClose.empty() && bench.writingAtClose.back(), c.closedWhileWriting);
    EXPECT_FALSE(bench.input.writing());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, AfterTheWrite,
    ::testing::Values(
        WriteCase{"Completed", nullptr,
                  {on(414, press), on(416, press), on(418, close)}, false, false,
                  exit_code::updated},
        // A close that does not stop the write (a hang-up's waits for it) keeps its result.
        WriteCase{"ClosedButNotStopped", holdProgram,
                  {on(414, press), on(416, press), on(417, Do::closeLater, job::program),
                   {"", Do::releaseProgram}}, false, false, exit_code::updated},
        WriteCase{"ClosedWhileWriting", holdProgram,
                  {on(414, press), on(416, press), on(417, close, job::program)},
                  true, false, exit_code::cancelled, true},
        WriteCase{"CancelledWithItsButton", holdProgram,
                  {on(414, press), on(416, press), on(417, press, job::program),
                   on(419, press), on(414, close)}, true, true, exit_code::updateFailed, false,
                  {"-CANCEL"}},
        WriteCase{"FailedBlock", failJob(job::program, result::checksumMismatch),
                  {on(414, press), on(416, press), on(419, close)}, true, true,
                  exit_code::updateFailed, false, {}, true},
        WriteCase{"FaultAtTheVerify", failJob(job::verify, result::noAnswer),
                  {on(414, press), on(416, press), on(420, close)}, true, true,
                  exit_code::communicationFault, false, {}, true},
        WriteCase{"LockedAtTheErase", failJob(job::erase, result::locked),
                  {on(414, press), on(416, press), on(421, close)}, false, false,
                  exit_code::targetLocked, false, {}, false, page421},
        WriteCase{"Refused", downgrade,
                  {on(414, press), on(416, press), on(423, close)}, false, false,
                  exit_code::downgradeRefused},
        WriteCase{"InterruptedThenCompleted", failJob(job::program, result::checksumMismatch),
                  {on(414, press), on(416, press), on(419, press), on(414, press), on(416, press),
                   on(418, close)}, false, true, exit_code::updated}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A target waited on to go has gone when two identifications in a row go unanswered; one lost
// answer sends nobody back to the instructions.
TEST(Sequence, OneUnansweredIdentificationIsNoDeparture) {
    const std::string wentAway = "notice The instrument went away; waiting for it.";
    struct Row {
        const char* name;
        int unanswered;
        std::vector<Act> acts;
    };
    const Row rows[] = {
        {"one", 1, {on(414, press), on(416, press), on(418, close)}},
        {"twoInARow",
         2,
         {{wentAway, press, job::waitDisconnected}, on(416, press), on(418, close)}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bench bench;
        bench.driver.unansweredWhileThere = row.unanswered;
        EXPECT_EQ(bench.run(row.acts), exit_code::updated);
        EXPECT_EQ(bench.driver.unansweredWhileThere.load(), 0);
        EXPECT_EQ(bench.recorded(wentAway), row.unanswered == 2);
    }
}

TEST(Sequence, ProgressFollowsTheWeights) {
    Bench bench({{}, {}, {{405, "10;100;10"}}});
    bench.driver.holdProgram = true;
    EXPECT_EQ(
        bench.run(
            {on(414, press), on(416, press), {"progress 49", Do::releaseProgram}, on(418, press)}),
        exit_code::updated);
    EXPECT_LT(bench.observer.find("progress 0"), bench.observer.find("progress 49"));
    EXPECT_LT(bench.observer.find("hide progress"), bench.observer.find("page 418"));
}

// After an update the header shows the version that the first identification after it read, as
// soon as it has been read (the instrument's version read a moment later is another's matter); a
// read that failed shows none, the next one does. One that does not come keeps the header waiting
// no longer than a second (it shows what is known then), and the report does not take that for
// what the instrument holds: its version after the update is not known.
TEST(Sequence, TheVersionAfterTheUpdateIsTheFirstOneReadAfterIt) {
    struct Row {
        const char* name;
        bool identified; // the identification after the update comes
        int garbled;     // so many of them fail first
        std::string shown;
        std::string after; // what the report says the instrument holds
    };
    const Row rows[] = {{"read", true, 0, "current V2.0.13", "V2.0.13"},
                        {"readAfterAGarbledOne", true, 1, "current V2.0.13", "V2.0.13"},
                        {"neverRead", false, 0, "current V2.0.12", ""}};
    for (const Row& row : rows) {
        Bench bench;
        ImageDescriptor updated = compatibleDescriptor();
        updated.targetRevision = 13;
        ImageDescriptor later = updated;
        later.targetRevision = 14;
        // The instrument holds its answers from the update's end on, until the update has been
        // seen to end.
        bench.driver.afterJob = [&](int code, int) {
            if (code == job::finish) bench.driver.holdIdentification = true;
        };
        bench.observer.during = [&](const std::string& call) {
            if (call != "hide progress" || !row.identified) return;
            bench.driver.swapTarget(updated, TargetFirmware::present, later);
            bench.driver.failingPasses = row.garbled;
            bench.driver.holdIdentification = false;
        };
        EXPECT_EQ(bench.run({on(414, press), on(416, press), on(418, press)}), exit_code::updated)
            << row.name;
        const std::vector<std::string> shown = bench.callsAfter("hide progress", "page 418");
        EXPECT_NE(std::find(shown.begin(), shown.end(), row.shown), shown.end()) << row.name;
        EXPECT_FALSE(bench.recorded("current V2.0.14")) << row.name;
        EXPECT_EQ(std::find(shown.begin(), shown.end(), "current -"), shown.end()) << row.name;
        EXPECT_EQ(bench.sequence.lastUpdate().firmwareAfter, row.after) << row.name;
    }
}

// The second click of a double click on "OK" lands on the confirmation page, which takes no press
// in its first half second: nothing is written without a press on "Start update" itself.
class DoublePress : public ::testing::TestWithParam<int> {};

TEST_P(DoublePress, OnOkNeverStartsTheUpdate) {
    Bench bench;
    EXPECT_EQ(bench.run({on(414, press),
                         {"page 416", press, 0, GetParam()},
                         {"", close, job::waitDisconnected}}),
              exit_code::cancelled);
    EXPECT_EQ(bench.pages(), (std::vector<int>{412, 414, 416}));
    EXPECT_EQ(bench.driver.requests(job::erase), 0);
}

INSTANTIATE_TEST_SUITE_P(MillisecondsAfterThePageShows, DoublePress,
                         ::testing::Values(0, 150, 300, 450));

// Only a person double-clicks: what presses for one (--yes, a station's presser) may confirm as
// soon as the confirmation shows; every other stage takes presses at once for both.
TEST(WizardInput, TheConfirmationHoldsOffThePressesOfAPersonOnly) {
    Bench bench;
    for (const auto presser : {WizardInput::Presser::person, WizardInput::Presser::standIn}) {
        const bool person = presser == WizardInput::Presser::person;
        WizardInput input(bench.engine, presser);
        input.stageShowing(Stage::identified);
        EXPECT_TRUE(input.armed()) << person;
        const auto shown = std::chrono::steady_clock::now();
        input.stageShowing(Stage::confirming);
        input.buttonPressed();
        const bool armed = input.armed();
        const bool pressed = input.pressed();
        if (person) {
            // Unless this thread stood still for the whole half second.
            if (std::chrono::steady_clock::now() - shown < std::chrono::milliseconds(500)) {
                EXPECT_FALSE(armed);
                EXPECT_FALSE(pressed);
            }
        } else {
            EXPECT_TRUE(armed);
            EXPECT_TRUE(pressed);
        }
    }
}

// What the instrument says when "Start update" is pressed decides, and only when two
// identifications in a row read what the pages showed: a read garbled in that moment is read
// again, an instrument swapped since is never written.
struct ConfirmCase {
    const char* name;
    Do what;
    std::vector<int> pages;
    int exitCode;
    bool writes;
    std::string notice;
};

void PrintTo(const ConfirmCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfirmAtStart : public ::testing::TestWithParam<ConfirmCase> {};

TEST_P(ConfirmAtStart, DecidesOnTheInstrumentThePagesShowed) {
    const ConfirmCase& c = GetParam();
    Bench bench;
    bench.swapTo = compatibleDescriptor();
    bench.swapTo.targetVersion = 1; // another instrument the package would fit as well
    bench.swapTo.versionMin = 1;
    std::vector<Act> acts{on(414, press), on(416, c.what)};
    if (c.writes) acts.push_back(on(418, press));
    // Back at the instructions the window is closed as they show: the instrument there answers
    // at once, and the run would go on with it.
    int instructions = 0;
    bench.observer.during = [&](const std::string& call) {
        if (call == "page 412" && ++instructions == 2) bench.input.closeRequested();
    };
    EXPECT_EQ(bench.run(acts), c.exitCode);
    EXPECT_EQ(bench.pages(), c.pages);
    EXPECT_EQ(bench.driver.requests(job::erase) > 0, c.writes);
    if (!c.notice.empty()) {
        EXPECT_NE(bench.observer.find("notice " + c.notice), -1) << c.notice;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfirmAtStart,
    ::testing::Values(
        ConfirmCase{"GarbledReadIsReadAgain", Do::garbleAndPress,
                    {412, 414, 416, 417, 418}, exit_code::updated, true, ""},
        ConfirmCase{"SwappedInstrumentIsNotWritten", Do::swapAndPress,
                    {412, 414, 416, 412}, exit_code::cancelled, false,
                    "Another instrument, or other firmware, answers now than was shown; nothing "
                    "was written. Check the instrument and start again."}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// An instrument with no firmware is updated, and says so; one whose version could not be read
// is refused as a downgrade would be, unless downgrades are allowed.
struct FirmwareCase {
    const char* name;
    TargetFirmware firmware;
    std::vector<std::string> words;
    std::vector<int> pages;
    int exitCode;
    std::string notice;
};

void PrintTo(const FirmwareCase& c, std::ostream* os) {
    *os << c.name;
}

class TargetFirmwareVerdict : public ::testing::TestWithParam<FirmwareCase> {};

TEST_P(TargetFirmwareVerdict, PagesNoticeAndExitCode) {
    const FirmwareCase& c = GetParam();
    Config config;
    config.words = c.words;
    Bench bench(config);
    ImageDescriptor d = compatibleDescriptor();
    d.versionMin = 9; // never read: a minimum above the package's must not matter
    clearTargetVersions(d);
    bench.driver.swapTarget(d, c.firmware);
    const bool refused = c.exitCode != exit_code::updated;
    EXPECT_EQ(bench.run({on(414, press), on(416, press), on(refused ? 423 : 418, press)}),
              c.exitCode);
    EXPECT_EQ(bench.pages(), c.pages);
    EXPECT_EQ(bench.driver.requests(job::erase) > 0, !refused);
    EXPECT_TRUE(bench.recorded("current -"));
    const int notice = bench.observer.find("notice " + c.notice);
    EXPECT_NE(notice, -1);
    EXPECT_LT(notice, bench.observer.find("page 414")); // it comes with the versions
    // Once updated, it holds no more: the notice line is cleared with the success page.
    if (!refused) {
        const auto shown = bench.callsAfter("page 417", "page 418");
        EXPECT_NE(std::find(shown.begin(), shown.end(), "notice "), shown.end());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TargetFirmwareVerdict,
    ::testing::Values(
        FirmwareCase{"NoFirmware",
                     TargetFirmware::none,
                     {},
                     {412, 414, 416, 417, 418},
                     exit_code::updated,
                     "The instrument holds no firmware; the update installs it."},
        FirmwareCase{"VersionUnknown",
                     TargetFirmware::unknown,
                     {},
                     {412, 414, 416, 417, 423},
                     exit_code::downgradeRefused,
                     "The firmware version of the instrument could not be read; it is not "
                     "updated unless downgrades are allowed (-DOWNGRADE)."},
        FirmwareCase{"VersionUnknownDowngradeAllowed",
                     TargetFirmware::unknown,
                     {"-DOWNGRADE"},
                     {412, 414, 416, 417, 418},
                     exit_code::updated,
                     "The firmware version of the instrument could not be read; it is not "
                     "updated unless downgrades are allowed (-DOWNGRADE)."}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace fwup
