/*
 * Tests the application's startup in four areas: how command lines split into words and when the
 * cancel switch counts, how the caption is built from version information, how string 407 selects
 * a transport driver, and how runApplication orders the connection dialog, the update thread and
 * the wizard. The driver table holds three ScriptedDriver factories named RS, HID and CDC.
 * RunRecord replaces the dialog, the wizard and the update sequence with recording seams: the
 * wizard blocks until the sequence starts, and the sequence then waits until the engine is closed.
 * A last test checks that a button press returns before the job loop takes its cancel.
 */
#include "app/startup.h"
#include "engine/wizard_input.h"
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
std::unique_ptr<TransportDriver> makeRs(DriverContext& c) {
    // The third argument says whether the driver finds its own device; it is false for RS only, so
    // a run over RS asks for a port and runs over HID or CDC do not.
    return std::make_unique<ScriptedDriver>(c, "RS", false);
}
std::unique_ptr<TransportDriver> makeHid(DriverContext& c) {
    return std::make_unique<ScriptedDriver>(c, "HID", true);
}
std::unique_ptr<TransportDriver> makeCdc(DriverContext& c) {
    return std::make_unique<ScriptedDriver>(c, "CDC", true);
}
// Driver selection matches string 407 against these names.
constexpr std::array<DriverEntry, 3> testDrivers{
    {{"RS", makeRs}, {"HID", makeHid}, {"CDC", makeCdc}}};

// An engine's setup over `drivers`, with a directory of its own.
EngineSetup setupOf(std::span<const DriverEntry> drivers, std::vector<std::string> words = {},
                    ThreadLauncher launcher = {}) {
    // The launcher is forwarded as given; every test leaves it empty except the one in which
    // creating the update thread must fail.
    return {.words = std::move(words),
            .devices = makeDeviceDirectory(),
            .drivers = drivers,
            .launcher = std::move(launcher)};
}

// Stable test names for the tables below (the default would print the case's bytes).
const auto byIndex = [](const auto& info) { return "case" + std::to_string(info.index); };

// --- command line

struct CommandLineCase {
    // The whole command line as commandWords receives it, program path included.
    const char* line;
    // Nonzero when the cancel switch must be recognised; it is compared only as a truth value.
    int cancelAllowed;
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, CancelSwitch) {
    ResourceTable resources;
    Application app(resources, setupOf({}, commandWords(GetParam().line)));
    EXPECT_EQ(app.engine().cancelAllowed(), GetParam().cancelAllowed != 0);
}

// From these rows: the switch matches in any letter case, but only as a whole word, so -CANCEL=1
// does not count. The first word is always the program and is dropped, even when it looks like a
// switch. Runs of spaces separate words, but a tab does not. A quoted path is one word, and an
// unclosed quote runs to the end, taking the switch with it.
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
    // After the program word, words split on spaces, so -D and VERSION=3 stay two words.
    EXPECT_EQ(commandWords("\"Z:\\a b\\up.exe\" --port COM5 -D  VERSION=3"),
              (std::vector<std::string>{"--port", "COM5", "-D", "VERSION=3"}));
    // Text right after the closing quote still belongs to the program word, so --yes is dropped
    // together with it.
    EXPECT_EQ(commandWords("\"up.exe\"--yes x"), std::vector<std::string>{"x"});
}

TEST(CommandLine, ArgumentVectorLeavesOutTheProgram) {
    const char* argv[] = {"-CANCEL", "-cancel"};
    // argv[0] is dropped by its position, not by its content: the second, lowercase switch stays.
    EXPECT_EQ(argumentWords(2, argv), std::vector<std::string>{"-cancel"});
}

// --- caption

struct CaptionCase {
    // nullopt leaves the entry out of the version information altogether.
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
    Application app(resources, setupOf({}));
    EXPECT_EQ(app.ownTitle(), c.caption);
}

// The caption is the product name, then V and the first two parts of the version. The version
// needs four numeric, dot-separated parts, and text after a following space is ignored. A part as
// large as 99999 is refused, and any missing or malformed piece leaves the caption empty.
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
    Application app(resources, setupOf({}));
    // An empty caption is not kept: the next call reads the resources again.
    EXPECT_EQ(app.ownTitle(), "");
    resources.version["ProductName"] = "Updater";
    resources.version["ProductVersion"] = "3.1.0.0";
    EXPECT_EQ(app.ownTitle(), "Updater V3.1");
    // Once a caption has been built it is kept, so a later change of version is not seen.
    resources.version["ProductVersion"] = "4.0.0.0";
    EXPECT_EQ(app.ownTitle(), "Updater V3.1");
}

// --- driver selection

struct SelectionCase {
    // nullopt means the resources hold no string 407 at all.
    std::optional<std::string> entry407;
    const char* selected; // nullptr: none
};

class DriverSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(DriverSelectionTest, ByString407) {
    const SelectionCase& c = GetParam();
    ResourceTable resources;
    if (c.entry407) resources.strings[407] = *c.entry407;
    Application app(resources, setupOf(testDrivers));
    if (c.selected == nullptr) {
        EXPECT_EQ(app.engine().driver(), nullptr);
    } else {
        ASSERT_NE(app.engine().driver(), nullptr);
        EXPECT_EQ(app.engine().driver()->name(), c.selected);
    }
}

// The match ignores case and accepts a string that starts with a driver's name (RS232). A string
// shorter than every name, an empty one or a missing one selects nothing.
INSTANTIATE_TEST_SUITE_P(Cases, DriverSelectionTest,
                         ::testing::Values(SelectionCase{"RS232", "RS"}, SelectionCase{"rs", "RS"},
                                           SelectionCase{"R", nullptr}, SelectionCase{"hid", "HID"},
                                           SelectionCase{"CDC", "CDC"}, SelectionCase{"", nullptr},
                                           SelectionCase{std::nullopt, nullptr}),
                         byIndex);

// --- the run

// Seams that record what the run did. The wizard blocks until the update sequence ends it.
struct RunRecord {
    // Counts the calls to the connection dialog; chooserAnswer is what each call returns.
    int chooserCalls = 0;
    bool chooserAnswer = false;
    std::atomic<bool> sequenceRan{false};
    std::atomic<bool> sequenceFinished{false};
    bool wizardShown = false;
    // The update sequence sets this to let the wizard return; a promise can be set only once, so
    // each record serves a single run.
    std::promise<void> wizardEnded;

    ApplicationParts parts(Application& app) {
        ApplicationParts p;
        p.chooseConnection = [this] {
            ++chooserCalls;
            return chooserAnswer;
        };
        p.updateSequence = [this, &app] {
            sequenceRan = true;
            // Releasing the wizard first lets the main thread return from it and close the engine,
            // which this lambda then waits for.
            wizardEnded.set_value();
            // The main thread closes the run once the wizard has returned and waits for us.
            test::eventually([&app] { return app.engine().closed(); });
            sequenceFinished = true;
        };
        p.runWizard = [this] {
            wizardShown = true;
            // The 30 s bound keeps a run that never starts the sequence from hanging the test.
            wizardEnded.get_future().wait_for(std::chrono::seconds(30));
        };
        return p;
    }
};

// A transport that finds its instrument by itself asks for nothing; one that needs a port asks
// unless the command line chose one.
TEST(Run, TheConnectionDialogOnlyWhereAPortIsStillToChoose) {
    struct Row {
        const char* transport;
        bool chosenBefore;
        int chooserCalls;
    };
    // RS with no port chosen asks once; a port chosen beforehand, or a transport that finds its
    // own device, never asks. The sequence runs in every row.
    for (const Row row : {Row{"RS", false, 1}, Row{"RS", true, 0}, Row{"HID", false, 0}}) {
        ResourceTable resources;
        resources.strings[407] = row.transport;
        Application app(resources, setupOf(testDrivers));
        // A path chosen on the engine before the run counts as the port choice.
        if (row.chosenBefore) app.engine().choose({DeviceSelector::Kind::path, "/dev/ttyUSB0"});
        // Each row gets a fresh record, because the record's promise can be set only once.
        RunRecord record;
        record.chooserAnswer = true;
        EXPECT_EQ(app.runApplication(record.parts(app)), 0) << row.transport;
        EXPECT_EQ(record.chooserCalls, row.chooserCalls) << row.transport;
        EXPECT_TRUE(record.sequenceRan.load()) << row.transport;
    }
}

TEST(Run, FullRunClosesTheEngineOnceTheWizardEndsAndWaitsForTheSequence) {
    ResourceTable resources;
    resources.strings[407] = "RS";
    Application app(resources, setupOf(testDrivers));
    RunRecord record;
    record.chooserAnswer = true;

    // The checks below run on this thread after the return, so runApplication must already have
    // closed the engine and waited for the sequence to finish.
    EXPECT_EQ(app.runApplication(record.parts(app)), 0);
    EXPECT_EQ(record.chooserCalls, 1);
    EXPECT_TRUE(record.sequenceRan.load());
    EXPECT_TRUE(record.wizardShown);
    EXPECT_TRUE(app.engine().closed());
    EXPECT_TRUE(record.sequenceFinished.load());
}

TEST(Run, ConnectionDialogGivenUpEndsWithoutWizard) {
    ResourceTable resources;
    resources.strings[407] = "RS";
    Application app(resources, setupOf(testDrivers));
    RunRecord record;
    record.chooserAnswer = false;

    // A dialog answered false ends the run at once with -1, before any update thread or wizard.
    EXPECT_EQ(app.runApplication(record.parts(app)), -1);
    EXPECT_EQ(record.chooserCalls, 1);
    EXPECT_FALSE(record.sequenceRan.load());
    EXPECT_FALSE(record.wizardShown);
}

TEST(Run, WithoutDriverTheConnectionDialogChooses) {
    ResourceTable resources;
    // XYZ starts with no driver's name, so no driver is selected, and the dialog is asked even
    // though HID and CDC would need none.
    resources.strings[407] = "XYZ";
    Application app(resources, setupOf(testDrivers));
    RunRecord record;
    record.chooserAnswer = true;

    EXPECT_EQ(app.runApplication(record.parts(app)), 0);
    EXPECT_EQ(record.chooserCalls, 1);
    EXPECT_TRUE(record.sequenceRan.load());
}

TEST(Run, UpdateThreadThatCannotBeCreatedEndsWithoutWizard) {
    ResourceTable resources;
    resources.strings[407] = "HID";
    // The launcher fails the way creating a std::thread can, with resource_unavailable_try_again.
    ThreadLauncher failing = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    Application app(resources, setupOf(testDrivers, {}, failing));
    RunRecord record;

    // HID asks no dialog, so chooserAnswer plays no part; the failure alone gives -1.
    EXPECT_EQ(app.runApplication(record.parts(app)), -1);
    EXPECT_FALSE(record.wizardShown);
    EXPECT_FALSE(record.sequenceRan.load());
}

TEST(Run, ApplicationStopsAJobThreadLeftRunning) {
    ResourceTable resources;
    resources.strings[407] = "HID";
    resources.blobs[{"IMAGE", 402}] = resources.keep(test::tinyPackage());
    auto app = std::make_unique<Application>(resources, setupOf(testDrivers));
    // 0 means the thread started, and nothing stops it before the reset below.
    ASSERT_EQ(app->engine().exchange().startJobThread(), 0);
    // A job thread still running at destruction would end the process (std::terminate).
    app.reset();
}

// A press cancels the pending job, which the job loop takes only once its pass has ended; the
// window's thread does not wait for that.
TEST(Input, APressReturnsBeforeTheCancelIsTaken) {
    ResourceTable resources;
    resources.strings[407] = "HID";
    resources.blobs[{"IMAGE", 402}] = resources.keep(test::tinyPackage());
    UpdateEngine engine(resources, setupOf(testDrivers));
    auto& driver = static_cast<ScriptedDriver&>(*engine.driver());
    // The wait's identification then lasts until holdWait is cleared, so its pass cannot end on
    // its own.
    driver.holdWait = true;
    ASSERT_EQ(engine.exchange().startJobThread(), 0);
    // waitConnected blocks until the loop ends the job, so it runs on a thread of its own.
    auto wait = std::async(std::launch::async, [&] { return engine.exchange().waitConnected(); });
    while (driver.waitPasses.load() == 0) // the loop runs the wait; its pass lasts until let go
        sleepMs(1);

    WizardInput input(engine);
    input.buttonPressed();
    EXPECT_TRUE(input.pressed());
    // The job is still pending: the cancel has only been requested, and the loop cannot take it
    // while the wait's pass is held.
    EXPECT_EQ(engine.pendingJob(), job::waitConnected) << "the press did not wait";
    // Letting the pass go: no permit was allowed, so identify reports no target, and the loop then
    // takes the cancel.
    driver.holdWait = false;
    EXPECT_EQ(wait.get(), outcome::failure); // cancelled, once the loop took it
}

} // namespace
} // namespace fwup
