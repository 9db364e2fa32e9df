#include "app/startup.h"
#include "app/wizard_input.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "scripted_driver.h"

#include <array>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <system_error>

namespace fwup {
namespace {

using test::ScriptedDriver;

// Stand-ins for the three transports: RS needs a port choice, the USB ones are preset.
template <int Preset> std::unique_ptr<TransportDriver> makeRs(DriverContext& c) {
    return std::make_unique<ScriptedDriver>(c, "RS", Preset);
}
std::unique_ptr<TransportDriver> makeHid(DriverContext& c) {
    return std::make_unique<ScriptedDriver>(c, "HID", 1);
}
std::unique_ptr<TransportDriver> makeCdc(DriverContext& c) {
    return std::make_unique<ScriptedDriver>(c, "CDC", 1);
}
constexpr std::array<DriverEntry, 3> testDrivers{
    {{"RS", makeRs<0>}, {"HID", makeHid}, {"CDC", makeCdc}}};
constexpr std::array<DriverEntry, 1> presetRs{{{"RS", makeRs<1>}}};

// Stable test names for the tables below (the default would print the case's bytes).
const auto byIndex = [](const auto& info) { return "case" + std::to_string(info.index); };

// --- command line

struct CommandLineCase {
    const char* line;
    int cancelAllowed;
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, CancelSwitch) {
    ResourceTable resources;
    Application app(resources, commandWords(GetParam().line), {});
    EXPECT_EQ(app.cancelAllowed.load(), GetParam().cancelAllowed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(CommandLineCase{"updater.exe -cancel", 1},
                      CommandLineCase{"updater.exe -CANCEL=1", 0},
                      CommandLineCase{"-CANCEL", 0}, // the program's path
                      CommandLineCase{"updater.exe -DOWNGRADE -CANCEL", 1},
                      CommandLineCase{"updater.exe   -Cancel   -DVERSION=2", 1},
                      CommandLineCase{"updater.exe\t-CANCEL", 0}, CommandLineCase{"", 0},
                      // A path with spaces comes quoted; its pieces are no words.
                      CommandLineCase{"\"C:\\Program Files\\up.exe\" -CANCEL", 1},
                      CommandLineCase{"\"C:\\My -CANCEL\\up.exe\"", 0},
                      CommandLineCase{"\"C:\\unclosed -CANCEL", 0}),
    byIndex);

TEST(CommandLine, QuotedProgramPathIsOneWord) {
    EXPECT_EQ(commandWords("\"Z:\\a b\\up.exe\" --port COM5 -D  VERSION=3"),
              (std::vector<std::string>{"--port", "COM5", "-D", "VERSION=3"}));
    EXPECT_EQ(commandWords("\"up.exe\"--yes x"), std::vector<std::string>{"x"});
}

TEST(CommandLine, ArgumentVectorLeavesOutTheProgram) {
    const char* argv[] = {"-CANCEL", "-cancel"};
    EXPECT_EQ(argumentWords(2, argv), std::vector<std::string>{"-cancel"});
}

// --- caption

struct CaptionCase {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::string caption;
};

class CaptionTest : public ::testing::TestWithParam<CaptionCase> {};

TEST_P(CaptionTest, FromVersionInformation) {
    const CaptionCase& c = GetParam();
    ResourceTable resources;
    if (c.name) resources.version["ProductName"] = *c.name;
    if (c.version) resources.version["ProductVersion"] = *c.version;
    Application app(resources, {}, {});
    EXPECT_EQ(app.ownTitle(), c.caption);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptionTest,
    ::testing::Values(CaptionCase{"LMR SWIFTPROBEnetline Updater", "2.0.13.0",
                                  "LMR SWIFTPROBEnetline Updater V2.0"},
                      CaptionCase{"Updater", "10.20.30.40 beta", "Updater V10.20"},
                      CaptionCase{"Updater", "2.0.13", ""}, CaptionCase{"Updater", "2.x.13.0", ""},
                      CaptionCase{"Updater", "2 .0.13.0", ""},
                      CaptionCase{"Updater", "99999.0.0.0", ""},
                      CaptionCase{std::nullopt, "2.0.13.0", ""},
                      CaptionCase{"Updater", std::nullopt, ""}),
    byIndex);

TEST(Caption, RetriedWhileEmptyThenKept) {
    ResourceTable resources;
    Application app(resources, {}, {});
    EXPECT_EQ(app.ownTitle(), "");
    resources.version["ProductName"] = "Updater";
    resources.version["ProductVersion"] = "3.1.0.0";
    EXPECT_EQ(app.ownTitle(), "Updater V3.1");
    resources.version["ProductVersion"] = "4.0.0.0";
    EXPECT_EQ(app.ownTitle(), "Updater V3.1");
}

// --- driver selection

struct SelectionCase {
    std::optional<std::string> entry407;
    const char* selected; // nullptr: none
};

class DriverSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(DriverSelectionTest, ByString407) {
    const SelectionCase& c = GetParam();
    ResourceTable resources;
    if (c.entry407) resources.strings[407] = *c.entry407;
    Application app(resources, {}, testDrivers);
    if (c.selected == nullptr) {
        EXPECT_EQ(app.selectedDriver(), nullptr);
    } else {
        ASSERT_NE(app.selectedDriver(), nullptr);
        EXPECT_EQ(app.selectedDriver()->name(), c.selected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverSelectionTest,
                         ::testing::Values(SelectionCase{"RS232", "RS"}, SelectionCase{"rs", "RS"},
                                           SelectionCase{"R", nullptr}, SelectionCase{"hid", "HID"},
                                           SelectionCase{"CDC", "CDC"}, SelectionCase{"", nullptr},
                                           SelectionCase{std::nullopt, nullptr}),
                         byIndex);

// --- the run

// Seams that record what the run did. The wizard blocks until the update sequence ends it.
struct RunRecord {
    int chooserCalls = 0;
    int chooserAnswer = -1;
    std::atomic<int> sequenceIndex{-1};
    std::atomic<int> abortSeenAtStart{-1};
    std::atomic<bool> sequenceFinished{false};
    bool wizardShown = false;
    std::promise<void> wizardEnded;

    ApplicationParts parts(Application& app) {
        ApplicationParts p;
        p.chooseConnection = [this] {
            ++chooserCalls;
            return chooserAnswer;
        };
        p.updateSequence = [this, &app](int index) {
            abortSeenAtStart = app.abortRequested.load();
            sequenceIndex = index;
            wizardEnded.set_value();
            // The main thread waits for us after the wizard has returned.
            test::eventually([&app] { return app.abortRequested.load() == 1; });
            sequenceFinished = true;
        };
        p.runWizard = [this] {
            wizardShown = true;
            wizardEnded.get_future().wait_for(std::chrono::seconds(30));
        };
        return p;
    }
};

struct PresetCase {
    std::optional<std::string> entry408;
    int index; // -1: the run ends without the wizard
};

class PresetIndexTest : public ::testing::TestWithParam<PresetCase> {};

TEST_P(PresetIndexTest, ReadLikePercentI) {
    const PresetCase& c = GetParam();
    ResourceTable resources;
    resources.strings[407] = "RS";
    if (c.entry408) resources.strings[408] = *c.entry408;
    Application app(resources, {}, presetRs);
    RunRecord record;

    const int r = app.runApplication(record.parts(app));
    EXPECT_EQ(record.chooserCalls, 0);
    EXPECT_EQ(record.sequenceIndex.load(), c.index);
    EXPECT_EQ(record.wizardShown, c.index >= 0);
    EXPECT_EQ(r, c.index >= 0 ? 0 : -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PresetIndexTest,
                         ::testing::Values(PresetCase{"0x10", 16}, PresetCase{"010", 8},
                                           PresetCase{"3", 3}, PresetCase{" 0X1f", 31},
                                           PresetCase{"08", 0}, PresetCase{"0000000000000012", 1},
                                           PresetCase{std::nullopt, -1}, PresetCase{"COM3", -1},
                                           PresetCase{"-2", -1}, PresetCase{"99999999999", -1}),
                         byIndex);

TEST(Run, FullRunClearsThenSetsAbortAndWaitsForTheSequence) {
    ResourceTable resources;
    resources.strings[407] = "RS";
    Application app(resources, {}, testDrivers);
    app.abortRequested = 1;
    RunRecord record;
    record.chooserAnswer = 2;

    EXPECT_EQ(app.runApplication(record.parts(app)), 0);
    EXPECT_EQ(record.chooserCalls, 1);
    EXPECT_EQ(record.sequenceIndex.load(), 2);
    EXPECT_EQ(record.abortSeenAtStart.load(), 0);
    EXPECT_TRUE(record.wizardShown);
    EXPECT_EQ(app.abortRequested.load(), 1);
    EXPECT_TRUE(record.sequenceFinished.load());
}

TEST(Run, ConnectionDialogGivenUpEndsWithoutWizard) {
    ResourceTable resources;
    resources.strings[407] = "RS";
    Application app(resources, {}, testDrivers);
    RunRecord record;
    record.chooserAnswer = -1;

    EXPECT_EQ(app.runApplication(record.parts(app)), -1);
    EXPECT_EQ(record.chooserCalls, 1);
    EXPECT_EQ(record.sequenceIndex.load(), -1);
    EXPECT_FALSE(record.wizardShown);
}

TEST(Run, WithoutDriverTheConnectionDialogChooses) {
    ResourceTable resources;
    resources.strings[407] = "XYZ";
    resources.strings[408] = "4"; // only read for a preset transport
    Application app(resources, {}, testDrivers);
    RunRecord record;
    record.chooserAnswer = 1;

    EXPECT_EQ(app.runApplication(record.parts(app)), 0);
    EXPECT_EQ(record.chooserCalls, 1);
    EXPECT_EQ(record.sequenceIndex.load(), 1);
}

TEST(Run, UpdateThreadThatCannotBeCreatedEndsWithoutWizard) {
    ResourceTable resources;
    resources.strings[407] = "HID";
    resources.strings[408] = "0";
    ThreadLauncher failing = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    Application app(resources, {}, testDrivers, failing);
    RunRecord record;

    EXPECT_EQ(app.runApplication(record.parts(app)), -1);
    EXPECT_FALSE(record.wizardShown);
    EXPECT_EQ(record.sequenceIndex.load(), -1);
}

TEST(Run, ApplicationStopsAJobThreadLeftRunning) {
    ResourceTable resources;
    resources.strings[407] = "HID";
    resources.blobs[{"IMAGE", 402}] = resources.keep(test::tinyPackage());
    auto app = std::make_unique<Application>(resources, std::vector<std::string>{}, testDrivers);
    ASSERT_EQ(app->jobExchange().startJobThread(0), 0);
    // A job thread still running at destruction would end the process (std::terminate).
    app.reset();
}

// A press cancels the pending job, which the job loop takes only after its pass; the window's
// thread does not wait for that.
TEST(Input, APressReturnsBeforeTheCancelIsTaken) {
    ResourceTable resources;
    resources.strings[407] = "HID";
    resources.blobs[{"IMAGE", 402}] = resources.keep(test::tinyPackage());
    Application app(resources, {}, testDrivers);
    auto& driver = static_cast<ScriptedDriver&>(*app.selectedDriver());
    driver.pauseMs = 1000;
    ASSERT_EQ(app.jobExchange().startJobThread(0), 0);
    auto wait = std::async(std::launch::async, [&] { return app.jobExchange().waitConnected(); });
    while (driver.waitPasses.load() == 0) // the loop runs the wait; its pass lasts a second
        sleepMs(1);

    WizardInput input(app);
    input.buttonPressed();
    EXPECT_EQ(input.pressed.load(), 1);
    EXPECT_EQ(app.job().jobCode.load(), job::waitConnected) << "the press did not wait";
    EXPECT_EQ(wait.get(), outcome::failure); // cancelled, once the loop took it
}

} // namespace
} // namespace fwup
