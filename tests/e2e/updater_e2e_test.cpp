// The updater program itself, in the terminal, against the instrument simulator on a pty: every
// way a run can end, the flash it leaves, and the commands beside the wizard.
#include "e2e_support.h"
#include "run_cases.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "support/sim_process.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fwup::test {
namespace {

const ProductUnderTest& swiftprobe = productUnderTest("swiftprobe");
const std::string updater = swiftprobe.updater;

// Region 0 of the embedded package as fwpkg reads it (0xFF where it has no data).
const Bytes& packageRegion0() {
    static const Bytes bytes = [] {
        const RunResult r =
            runProgram({FWPKG_PATH, "bin", swiftprobe.package, "0x104000", "0x7BFFC"});
        return Bytes(r.out.begin(), r.out.end());
    }();
    return bytes;
}

Bytes sealed(Bytes region0) {
    region0.insert(region0.end(), sealBytes.begin(), sealBytes.end());
    return region0;
}

// The simulator's end: by itself after the start command, else stopped.
void finish(SimProcess& sim) {
    if (sim.wait(10000) == -1) sim.stop();
}

// ---- a whole run with --yes, one row per way it ends --------------------------------------

class HeadlessRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(HeadlessRun, EndsWithItsExitCodeAndLeavesTheFlashAsExpected) {
    const RunCase& c = GetParam();
    SimProcess sim(c.simWords());
    ASSERT_FALSE(sim.port().empty());

    std::vector<std::string> args{updater, "--port", sim.port()};
    const std::vector<std::string> words = c.updaterWords();
    args.insert(args.end(), words.begin(), words.end());
    const RunResult run = runProgram(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    expectInstrumentLeft(c, sim, run);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, HeadlessRun, ::testing::ValuesIn(runCasesOf({"swiftprobe"})),
                         runCaseName);

// ---- other ways of answering the wizard ---------------------------------------------------

// Answers sent ahead through a pipe wait for the questions they answer.
TEST(HeadlessAnswers, PipedLinesPressTheButtonsInTurn) {
    SimProcess sim(simOptions(swiftprobe, {}));
    ASSERT_FALSE(sim.port().empty());
    ChildProcess process({updater, "--headless", "--port", sim.port()}, ChildProcess::Input::pipe);
    process.send("\n\n\n");
    process.closeInput();
    EXPECT_EQ(process.wait(), 0) << process.output() << process.errors();
    finish(sim);
    EXPECT_TRUE(sim.flash() == sealed(packageRegion0()));
    for (const char* shown : {"[Enter] OK", "[Enter] Start update", "Progress: 100%",
                              "Update successful", "[Enter] Finish"})
        EXPECT_NE(process.output().find(shown), std::string::npos) << shown;
    // Not a terminal: no colours, no bar drawn in place.
    EXPECT_EQ(process.output().find('\x1b'), std::string::npos);
}

// With nothing to read, the first question closes the wizard: nothing is written. Standard
// input at its end and standard input closed alike (nothing the program opens is taken for the
// user's input).
class NoAnswers : public ::testing::TestWithParam<ChildProcess::Input> {};

TEST_P(NoAnswers, TheFirstQuestionClosesTheWizard) {
    SimProcess sim(simOptions(swiftprobe, {}));
    ASSERT_FALSE(sim.port().empty());
    ChildProcess process({updater, "--headless", "--port", sim.port()}, GetParam());
    EXPECT_EQ(process.wait(60000), 6) << process.output() << process.errors();
    // The instrument was there: the user's stop, not a missing instrument.
    EXPECT_NE(process.output().find("Result: cancelled (exit code 6)"), std::string::npos)
        << process.output();
    finish(sim);
    EXPECT_NE(sim.summary().find("erase=0 write=0"), std::string::npos) << sim.summary();
}

INSTANTIATE_TEST_SUITE_P(Input, NoAnswers,
                         ::testing::Values(ChildProcess::Input::none, ChildProcess::Input::closed),
                         [](const auto& info) {
                             return info.param == ChildProcess::Input::none ? "atItsEnd" : "closed";
                         });

// On a terminal: keys act at once, lines are coloured, the bar is drawn in place.
TEST(HeadlessTerminal, EnterPressesAndColoursShow) {
    SimProcess sim(simOptions(swiftprobe, {}));
    ASSERT_FALSE(sim.port().empty());
    ChildProcess process({updater, "--headless", "--port", sim.port()},
                         ChildProcess::Input::terminal);
    std::size_t from = 0;
    ASSERT_TRUE(pressOnToTheUpdate(process, from));
    ASSERT_TRUE(process.waitForOutput("[Enter] Finish", from)) << process.output();
    process.send("\r");
    EXPECT_EQ(process.wait(), 0) << process.output();
    finish(sim);
    EXPECT_TRUE(sim.flash() == sealed(packageRegion0()));
    const std::string& out = process.output();
    // Page 412's steps in blue, 416's warning in red, the bar with its percentage.
    EXPECT_NE(out.find("\x1b[34m        1) Disconnect DC-Power-cable if connected.\x1b[0m"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\x1b[31mis an irreversible procedure!\x1b[0m"), std::string::npos);
    EXPECT_NE(out.find("\r[########################################] 100%"), std::string::npos);
}

TEST(HeadlessTerminal, NoColorKeepsTheTextPlainAndEscapeCloses) {
    SimProcess sim(simOptions(swiftprobe, {}));
    ASSERT_FALSE(sim.port().empty());
    ChildProcess process({updater, "--headless", "--port", sim.port()},
                         ChildProcess::Input::terminal, {"NO_COLOR=1"});
    ASSERT_TRUE(process.waitForOutput("[Enter] OK")) << process.output();
    process.send("\x1b");
    EXPECT_EQ(process.wait(), 6) << process.output();
    finish(sim);
    EXPECT_NE(process.output().find("1) Disconnect"), std::string::npos);
    EXPECT_EQ(process.output().find("\x1b["), std::string::npos);
    EXPECT_NE(sim.summary().find("erase=0 write=0"), std::string::npos) << sim.summary();
}

// ---- stopping while the flash is written -------------------------------------------------

// The result event, the last line of the events a terminal carried (its line ends are CR LF).
nlohmann::json resultEvent(const std::string& output) {
    const std::size_t at = output.rfind("\"event\":\"result\"");
    if (at == std::string::npos) return parseJsonLine({});
    const std::size_t begin = output.rfind('\n', at) + 1; // npos + 1: from the start
    std::string line = output.substr(begin, output.find('\r', at) - begin);
    return parseJsonLine(line + "\n");
}

// Escape (or Ctrl-C) typed during the write only warns; a second one within 5 s stops it after
// the block in flight. The instrument stays in its bootloader, and the result says so.
TEST(StopWhileWriting, TypedTwiceStopsAndTheBootloaderStays) {
    SimProcess sim(simOptions(swiftprobe, {"--pace"}));
    ASSERT_FALSE(sim.port().empty());
    ChildProcess process({updater, "--headless", "--json", "--port", sim.port()},
                         ChildProcess::Input::terminal);
    std::size_t from = 0;
    ASSERT_TRUE(pressOnToTheUpdate(process, from, true));
    ASSERT_TRUE(process.waitForOutput("\"phase\":\"program\"", from)) << process.output();
    process.send("\x1b");
    ASSERT_TRUE(process.waitForOutput("again within 5 s to stop.", from)) << process.output();
    process.send("\x03");
    EXPECT_EQ(process.wait(60000), 6) << process.output() << process.errors();
    sim.stop();
    const std::string summary = sim.summary();
    EXPECT_NE(summary.find("result: incomplete"), std::string::npos) << summary;
    EXPECT_NE(summary.find("started: no"), std::string::npos) << summary;
    const nlohmann::json result = resultEvent(process.output());
    EXPECT_EQ(result.value("interrupted", false), true) << result.dump();
    EXPECT_NE(result.value("message", "").find(interruptedText), std::string::npos);
    EXPECT_NE(process.errors().find(interruptedText), std::string::npos) << process.errors();
}

// The terminal hanging up during the write does not stop it: it runs to its result (here a
// communication fault, the instrument holding at a block), then the program ends. Without the
// hang-up's cancel the block's answer is awaited, and nothing is started.
TEST(StopWhileWriting, AHangUpLetsTheWriteRunToItsResult) {
    SimProcess sim(simOptions(swiftprobe, {"--hold-at", "block:3"}));
    ASSERT_FALSE(sim.port().empty());
    ChildProcess process({updater, "--yes", "--port", sim.port()}, ChildProcess::Input::terminal);
    ASSERT_TRUE(sim.waitForLine("HELD")) << process.output();
    process.hangUp();
    EXPECT_EQ(process.wait(60000), 2) << process.errors();
    sim.stop();
    EXPECT_NE(sim.summary().find("started: no"), std::string::npos) << sim.summary();
}

TEST(HeadlessWait, NoInstrumentEndsAfterTheWait) {
    const RunResult run =
        runProgram({updater, "--port", "/nonexistent/port", "--yes", "--wait", "1"});
    EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
    EXPECT_NE(run.out.find("Gave up after 1 s: /nonexistent/port does not exist."),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Result: not found (exit code 6)"), std::string::npos) << run.out;
}

// Nothing is waited for in silence: what is waited for, and why, is said as the wait begins, a
// wait given up names its cause, and a --device that names no device is a usage error before
// anything is opened. Each within a bound a loaded machine meets.
TEST(WaitsAndUsage, SayWhatIsWaitedForAndWhy) {
    struct Row {
        std::vector<std::string> words;
        int exitCode;
        std::string out; // said on standard output
        std::string err; // said on standard error
    };
    const std::string noDevice = "--device takes usb:PLACE, sn:SERIAL or a device path (an "
                                 "absolute path such as /dev/ttyUSB0), not ";
    const Row rows[] = {
        {{"--yes", "--device", "bogus"}, 2, "", noDevice + "\"bogus\""},
        {{"--station", "--headless", "--device", "dev/ttyS0"}, 2, "", noDevice + "\"dev/ttyS0\""},
        {{"--yes", "--port", "/dev/ttyNOPE", "--wait", "1"},
         6,
         "Gave up after 1 s: /dev/ttyNOPE does not exist.",
         "/dev/ttyNOPE does not exist; waiting for it to appear."},
        {{"--info", "--port", "/dev/ttyNOPE", "--wait", "1"},
         6,
         "Error:       /dev/ttyNOPE does not exist (gave up after 1 s)",
         "/dev/ttyNOPE does not exist; waiting for it to appear."},
        {{"--station", "--headless", "--port", "/dev/ttyNOPE", "--wait", "1"},
         6,
         "/dev/ttyNOPE: not found: /dev/ttyNOPE does not exist (gave up after 1 s)",
         "/dev/ttyNOPE does not exist; waiting for it to appear."},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args{updater};
        args.insert(args.end(), row.words.begin(), row.words.end());
        const auto start = std::chrono::steady_clock::now();
        const RunResult run = runProgram(args);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(run.exitCode, row.exitCode) << row.words[0] << run.out << run.err;
        EXPECT_NE(run.out.find(row.out), std::string::npos) << row.out << "\n" << run.out;
        EXPECT_NE(run.err.find(row.err), std::string::npos) << row.err << "\n" << run.err;
        EXPECT_LT(took, std::chrono::seconds(30)) << "waited on " << row.words[0];
    }
}

// A port that is there but that nobody answers on is the cause a wait given up names.
TEST(WaitsAndUsage, APortNobodyAnswersOnIsSaid) {
    std::vector<std::string> silent;
    for (int i = 0; i < 100; ++i)
        silent.insert(silent.end(), {"--fault", "silence@identify"});
    SimProcess sim(simOptions(swiftprobe, silent));
    ASSERT_FALSE(sim.port().empty());
    const RunResult run = runProgram({updater, "--yes", "--port", sim.port(), "--wait", "1"});
    EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
    EXPECT_NE(run.out.find("Gave up after 1 s: nothing answered on " + sim.port() + "."),
              std::string::npos)
        << run.out;
    sim.stop();
}

// The rule that refused a package is said with its page and by --info; a package that fits but
// is older than what the instrument holds, or the same version, is said before the confirmation
// and in the result.
TEST(RefusalsAndOlder, SayTheRuleAndWhatTheUpdateInstalls) {
    struct Row {
        const char* name;
        std::vector<std::string> sim;
        int exitCode;
        std::string notice; // on standard error with the pages
        std::string reason; // --info's
        bool older;
        bool same;
    };
    const Row rows[] = {
        {"downgrade",
         {"--min-version", "3.0"},
         5,
         "The instrument's firmware V1.5 accepts no package older than V3.0; the package is V2.0.",
         "the instrument's firmware V1.5 accepts no package older than V3.0; the package is V2.0",
         false,
         false},
        {"notCompatible",
         {"--name", "SWIFTPROBEnetline 2.50"},
         4,
         "The package needs bootloader 1.00 to 2.00, the instrument has 2.50.",
         "the package needs bootloader 1.00 to 2.00, the instrument has 2.50",
         false,
         false},
        {"older",
         {"--app-version", "3.0.1.5"},
         0,
         "The update installs V2.0 over V3.0.1 (older; the instrument allows it).",
         "the update installs V2.0 over V3.0.1 (older; the instrument allows it)",
         true,
         false},
        {"same",
         {"--app-version", "2.0.0.9"},
         0,
         "The update installs V2.0 again, the version it holds.",
         "the update installs V2.0 again, the version it holds",
         false,
         true},
    };
    for (const Row& row : rows) {
        // --info sends the instrument back to its application, which ends its simulator.
        SimProcess asked(simOptions(swiftprobe, row.sim));
        ASSERT_FALSE(asked.port().empty());
        const RunResult info = runProgram({updater, "--port", asked.port(), "--info"});
        EXPECT_EQ(info.exitCode, row.exitCode) << row.name << info.out << info.err;
        EXPECT_NE(info.out.find(row.reason), std::string::npos) << row.name << info.out;
        finish(asked);
        SimProcess sim(simOptions(swiftprobe, row.sim));
        ASSERT_FALSE(sim.port().empty());
        const RunResult run = runProgram({updater, "--port", sim.port(), "--yes", "--json"});
        EXPECT_EQ(run.exitCode, row.exitCode) << row.name << run.out << run.err;
        EXPECT_NE(run.err.find(row.notice), std::string::npos) << row.name << run.err;
        const nlohmann::json result = parseJsonLine(run.out.substr(run.out.rfind('{')));
        EXPECT_EQ(result["older"], row.older) << row.name << result;
        EXPECT_EQ(result["same"], row.same) << row.name << result;
        if (row.exitCode == 5) {
            EXPECT_NE(result["message"].get<std::string>().find(row.reason), std::string::npos)
                << result;
        }
        finish(sim);
    }
}

// An instrument that goes away in the middle of its first identification leaves the program
// waiting for it again: --wait still ends that wait.
// The port is named by a link of this test's own: the pty's own path goes back to the system once
// the simulator has ended, and another test's simulator may get it (and be found there).
TEST(HeadlessWait, AnInstrumentLostWhileIdentifiedIsWaitedForNoLonger) {
    ScratchDir dir;
    const std::string link = dir.file("port");
    SimProcess sim({"--fault", "unplug@read", "--link", link});
    ASSERT_FALSE(sim.port().empty());
    const RunResult run = runProgram({updater, "--port", link, "--yes", "--wait", "2"});
    EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
    // The simulator took its link with it.
    EXPECT_NE(run.out.find("Gave up after 2 s: " + link + " does not exist."), std::string::npos)
        << run.out;
}

// A port opened again (the line hung up) must reach the instrument it reached before: another
// bootloader there is another instrument, said and waited past, never written; --wait ends that as
// a communication fault. The port is a link of the test's own, which the second simulator takes.
TEST(HeadlessWait, APortOpenedAgainMustReachTheSameInstrument) {
    ScratchDir dir;
    const std::string link = dir.file("port");
    auto first = std::make_unique<SimProcess>(std::vector<std::string>{"--link", link});
    ASSERT_FALSE(first->port().empty());
    ChildProcess process({updater, "--headless", "--port", link, "--wait", "3"},
                         ChildProcess::Input::pipe);
    ASSERT_TRUE(process.waitForOutput("Connection to SWIFTPROBEnetline established."))
        << process.output() << process.errors();
    first->stop();
    first.reset();
    SimProcess second({"--link", link, "--name", "SWIFTPROBEnetline 1.30"});
    ASSERT_FALSE(second.port().empty());
    EXPECT_EQ(process.wait(), 2) << process.output() << process.errors();
    EXPECT_NE(process.errors().find("answers as another instrument"), std::string::npos)
        << process.errors();
    second.stop();
    EXPECT_NE(second.summary().find(" erase=0 "), std::string::npos) << second.summary();
}

// A port this user may not open is named once, with how to get access; the program keeps
// waiting (the user may fix it), and when the wait runs out that is a communication fault.
TEST(HeadlessWait, APortThatMayNotBeOpenedIsSaidOnceAndIsACommunicationFault) {
    SimProcess sim({});
    ASSERT_FALSE(sim.port().empty());
    const RunResult run =
        runProgram(asUserWithoutRights({updater, "--port", sim.port(), "--yes", "--wait", "2"}));
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    const std::string said = "Access to " + sim.port() + " was refused";
    const std::size_t first = run.err.find(said);
    EXPECT_NE(first, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(said, first + 1), std::string::npos) << "said once\n" << run.err;
    EXPECT_NE(run.err.find("To get access, "), std::string::npos) << run.err;
}

// ---- --info and --list --------------------------------------------------------------------

struct InfoCase {
    const char* name;
    std::vector<std::string> sim;
    std::vector<std::string> words;
    int exitCode;
    std::vector<std::string> shown; // lines of the text answer
    std::vector<JsonField> fields;  // fields of the JSON answer (--json)
};

void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << c.name;
}

class Info : public ::testing::TestWithParam<InfoCase> {};

TEST_P(Info, PrintsVersionsAndVerdictAndWritesNothing) {
    const InfoCase& c = GetParam();
    SimProcess sim(simOptions(swiftprobe, c.sim));
    ASSERT_FALSE(sim.port().empty());
    std::vector<std::string> args{updater, "--port", sim.port(), "--info"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const RunResult run = runProgram(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    for (const std::string& text : c.shown)
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    if (!c.fields.empty()) expectFields(parseJsonLine(run.out), c.fields);
    finish(sim);
    EXPECT_NE(sim.summary().find("erase=0 write=0 finish=0"), std::string::npos) << sim.summary();
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, Info,
    ::testing::Values(InfoCase{"compatibleText",
                               {},
                               {},
                               0,
                               {"Bootloader:  SWIFTPROBEnetline 1.20 (version 1.20)\n",
                                "Instrument:  V1.5, build 200, minimum V1.0\n",
                                "Package:     V2.0, build 371, for bootloader 1.00 to 2.00\n",
                                "Verdict:     compatible\n"},
                               {}},
                      InfoCase{"downgradeJson",
                               {"--min-version", "3.0"},
                               {"--json"},
                               5,
                               {},
                               {{"/found", true},
                                {"/bootloader/name", "SWIFTPROBEnetline 1.20"},
                                {"/instrument/firmware", "V1.5"},
                                {"/instrument/build", 200},
                                {"/instrument/minimum", "V3.0"},
                                {"/compatible", false},
                                {"/verdict", "downgrade refused"},
                                {"/exitCode", 5}}},
                      InfoCase{
                          "bootloaderJson",
                          {"--name", "SWIFTPROBEnetline 2.50"},
                          {"--json"},
                          4,
                          {},
                          {{"/bootloader/version", "2.50"},
                           {"/package/bootloaderMax", "2.00"},
                           {"/verdict", "not compatible with the bootloader"},
                           {"/reason",
                            "the package needs bootloader 1.00 to 2.00, the instrument has 2.50"}}},
                      InfoCase{"overrideText",
                               {},
                               {"-D", "BTL_MAX=110"},
                               4,
                               {"for bootloader 1.00 to 1.10", "Verdict:     not compatible"},
                               {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A device name that is no valid UTF-8 still gives valid JSON.
TEST(InfoJson, BytesOfTheDeviceNameThatAreNoUtf8StayValidJson) {
    SimProcess sim(simOptions(swiftprobe, {"--name", "SWIFTPROBEnetline \xE9\xFF 1.20"}));
    ASSERT_FALSE(sim.port().empty());
    const RunResult run = runProgram({updater, "--port", sim.port(), "--info", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const nlohmann::json info = parseJsonLine(run.out);
    expectFields(info, {{"/found", true}, {"/bootloader/version", "1.20"}});
    EXPECT_EQ(info.at("/bootloader/name"_json_pointer), "SWIFTPROBEnetline \uFFFD\uFFFD 1.20");
    finish(sim);
}

// What the instrument says is shown as printable characters only: its name and its
// configuration code could hold a terminal's control sequences.
TEST(InfoText, BytesFromTheInstrumentAreShownPrintable) {
    SimProcess sim(simOptions(swiftprobe,
                              {"--name", "SWIFTPROBEnetline\x1b[2J 1.20", "--config", "1B5B324A"}));
    ASSERT_FALSE(sim.port().empty());
    const RunResult run = runProgram({updater, "--port", sim.port(), "--info"});
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Bootloader:  SWIFTPROBEnetline?[2J 1.20"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Instrument:  V1.5?[2J, build 200"), std::string::npos) << run.out;
    finish(sim);
}

// A bootloader that answers while its firmware's data cannot be read is said once, after a few
// passes; a wait for the instrument that runs out on it is a communication fault (2), not a
// missing instrument (6).
TEST(UnreadableFirmware, IsSaidAndAWaitThatRunsOutOnItIsACommunicationFault) {
    std::vector<std::string> silentReads;
    for (int i = 0; i < 60; ++i)
        silentReads.insert(silentReads.end(), {"--fault", "silence@read"});
    const std::string said = "answers as \"SWIFTPROBEnetline 1.20\", but its firmware's data "
                             "could not be read (IO read failure); trying again.";
    struct Row {
        std::vector<std::string> words;
        std::string shown;
    };
    for (const Row& row :
         {Row{{"--info", "--wait", "3"},
              "Error:       the instrument answered, but its firmware's data could not be read"},
          Row{{"--yes", "--wait", "3"},
              "Gave up after 3 s: the instrument answered, but its firmware's data could not be "
              "read."}}) {
        SimProcess sim(simOptions(swiftprobe, silentReads));
        ASSERT_FALSE(sim.port().empty());
        std::vector<std::string> args{updater, "--port", sim.port()};
        args.insert(args.end(), row.words.begin(), row.words.end());
        const RunResult run = runProgram(args);
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_NE(run.out.find(row.shown), std::string::npos) << run.out;
        const std::size_t first = run.err.find(said);
        EXPECT_NE(first, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(said, first + 1), std::string::npos) << "said once\n" << run.err;
        sim.stop();
    }
}

TEST(InfoWait, NoInstrumentWithinTheWait) {
    const RunResult run =
        runProgram({updater, "--port", "/nonexistent/port", "--info", "--json", "--wait", "1"});
    EXPECT_EQ(run.exitCode, 6);
    expectFields(parseJsonLine(run.out), {{"/port/name", "/nonexistent/port"},
                                          {"/port/path", "/nonexistent/port"},
                                          {"/found", false},
                                          {"/error", "/nonexistent/port does not exist (gave "
                                                     "up after 1 s)"},
                                          {"/exitCode", 6}});
}

TEST(List, JsonPutsTheGivenPortFirst) {
    const RunResult run = runProgram({updater, "--list", "--json", "--port", "/dev/pts/77"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json list = parseJsonLine(run.out);
    ASSERT_TRUE(list.is_array() && !list.empty()) << run.out;
    expectFields(list[0], {{"/name", "pts/77"},
                           {"/path", "/dev/pts/77"},
                           {"/vendorId", nullptr},
                           {"/productId", nullptr}});
}

TEST(List, TextIsOneNameAndPathALine) {
    const RunResult run = runProgram({updater, "--list", "--port", "/dev/pts/77"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind("pts/77       /dev/pts/77\n", 0), 0u) << run.out;
}

// ---- what scripts and support read: the event stream and the protocol trace --------------

// Every line of `text` as JSON; a test failure for a line that is not.
std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        const std::string line = text.substr(from, end - from);
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
        EXPECT_FALSE(lines.back().is_discarded()) << line;
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return lines;
}

TEST(JsonEvents, PagesProgressAndTheResultAreEachOneLine) {
    SimProcess sim(simOptions(swiftprobe, {}));
    ASSERT_FALSE(sim.port().empty());
    const RunResult run = runProgram({updater, "--port", sim.port(), "--yes", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    finish(sim);
    const std::vector<nlohmann::json> events = jsonLines(run.out);
    ASSERT_FALSE(events.empty());

    std::vector<int> pages;
    int lastPercent = -1;
    std::set<std::string> phases;
    for (const nlohmann::json& e : events) {
        if (e["event"] == "page") pages.push_back(e["id"]);
        if (e["event"] != "progress") continue;
        phases.insert(e["phase"].get<std::string>());
        const int percent = e["percent"];
        EXPECT_GE(percent, lastPercent) << e.dump(); // never back
        lastPercent = percent;
    }
    EXPECT_EQ(pages, (std::vector<int>{412, 414, 416, 417, 418}));
    EXPECT_EQ(lastPercent, 100);
    EXPECT_TRUE(phases.count("program")) << run.out;
    expectFields(events.back(), {{"/event", "result"},
                                 {"/exit_code", 0},
                                 {"/class", 0},
                                 {"/before", "V1.5"},
                                 {"/after", "V2.0"},
                                 {"/interrupted", false}});
    // A person's view goes to standard error.
    EXPECT_NE(run.err.find("Update successful"), std::string::npos) << run.err;
}

// The result says why, with the numbers of that moment: the checksum message quotes the
// package's checksum, not the 0 of a job thread that has been stopped since.
TEST(JsonEvents, AFailedUpdateSaysWhy) {
    const RunResult crc =
        runProgram({FWPKG_PATH, "crc16", swiftprobe.package, "0x104000", "0x7BFFC"});
    std::string packageCrc = crc.out.substr(0, crc.out.find_first_of("\r\n"));
    packageCrc.erase(0, packageCrc.find_first_not_of("0x"));
    ASSERT_FALSE(packageCrc.empty()) << crc.out;
    struct Row {
        const char* fault;
        std::string message;
    };
    for (const Row& row :
         {Row{"error@middle", "Error occurred"}, Row{"checksum", "[FILE=" + packageCrc + "]"}}) {
        SimProcess sim(simOptions(swiftprobe, {"--fault", row.fault}));
        ASSERT_FALSE(sim.port().empty());
        const RunResult run = runProgram({updater, "--port", sim.port(), "--yes", "--json"});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        sim.stop(); // not started: the write was interrupted
        const std::vector<nlohmann::json> events = jsonLines(run.out);
        ASSERT_FALSE(events.empty());
        expectFields(
            events.back(),
            {{"/event", "result"}, {"/exit_code", 1}, {"/class", 1}, {"/interrupted", true}});
        const std::string message = events.back()["message"].get<std::string>();
        EXPECT_NE(message.find(row.message), std::string::npos) << row.message << "\n"
                                                                << events.back().dump();
        EXPECT_NE(message.find(interruptedText), std::string::npos) << message;
    }
}

// What the program says beside the pages is an event of its own, after the page it came with.
TEST(JsonEvents, ANoticeFollowsItsPage) {
    SimProcess sim(simOptions(swiftprobe, {"--layout", "later"}));
    ASSERT_FALSE(sim.port().empty());
    const RunResult run = runProgram({updater, "--port", sim.port(), "--yes", "--json"});
    EXPECT_EQ(run.exitCode, 5) << run.err;
    finish(sim);
    std::vector<std::string> order;
    for (const nlohmann::json& e : jsonLines(run.out)) {
        if (e["event"] == "page") order.push_back("page " + std::to_string(e["id"].get<int>()));
        if (e["event"] == "notice") order.push_back("notice " + e["text"].get<std::string>());
    }
    const auto at = [&](const std::string& what) {
        return std::find(order.begin(), order.end(), what) - order.begin();
    };
    const std::string notice = "notice The firmware version of the instrument could not be read; "
                               "it is not updated unless downgrades are allowed (-DOWNGRADE).";
    EXPECT_LT(at(notice), static_cast<long>(order.size())) << run.out;
    EXPECT_LT(at("page 414"), at(notice)) << run.out;
    EXPECT_LT(at(notice), at("page 423")) << run.out;
    // A person reads it on standard error.
    EXPECT_NE(run.err.find(notice.substr(7)), std::string::npos) << run.err;
}

// One trace line: "<seconds> tx|rx <bytes>  <what>" or "<seconds> -- <what>".
struct TraceLine {
    std::string kind; // "tx", "rx" or "--"
    std::string what;
};

std::vector<TraceLine> readTrace(const std::string& path) {
    std::ifstream in(path);
    std::vector<TraceLine> lines;
    std::string line;
    const std::regex form(R"(^\d+\.\d{6} (tx|rx|--)((?: [0-9A-F]{2})*)(?:  | )(.*)$)");
    while (std::getline(in, line)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, form)) << line;
        if (!m.empty()) lines.push_back({m[1], m[3]});
    }
    return lines;
}

int commandsSeen(const std::string& summary) {
    // "commands: identify=N erase=N ... other=N bad-frames=N"
    int total = 0;
    const std::regex count(
        R"(\b(identify|erase|write|finish|blank|checksum|start|read|other)=(\d+))");
    const std::string first = summary.substr(0, summary.find('\n'));
    for (std::sregex_iterator it(first.begin(), first.end(), count), end; it != end; ++it)
        total += std::stoi((*it)[2]);
    return total;
}

struct TraceCase {
    const char* fault;    // none: ""
    const char* evidence; // a line's text that shows what the fault did
};

void PrintTo(const TraceCase& c, std::ostream* os) {
    *os << (*c.fault ? c.fault : "no fault");
}

class TraceRun : public ::testing::TestWithParam<TraceCase> {};

// Every frame the instrument received is a line, each answer is one, and what a fault did
// shows, whatever the fault.
TEST_P(TraceRun, HoldsOneLinePerFrameAndAnswer) {
    const TraceCase& c = GetParam();
    ScratchDir dir;
    const std::string trace = dir.file("trace.txt");
    std::vector<std::string> simArgs;
    if (*c.fault) simArgs = {"--fault", c.fault};
    SimProcess sim(simOptions(swiftprobe, simArgs));
    ASSERT_FALSE(sim.port().empty());
    const RunResult run = runProgram({updater, "--port", sim.port(), "--yes", "--trace", trace});
    // Each fault here interrupts the write: the instrument is not started, and stays.
    const bool completes = !*c.fault;
    if (completes)
        finish(sim);
    else
        sim.stop();
    const std::vector<TraceLine> lines = readTrace(trace);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().what, "open " + sim.port());
    EXPECT_EQ(lines.back().what, "close");

    // Up to the start of the application, if any, the instrument was there to take every frame
    // (it leaves after that one).
    int sent = 0;
    int blocks = 0;
    int blockAnswers = 0;
    bool started = false;
    for (std::size_t i = 0; i < lines.size() && !started; ++i) {
        if (lines[i].kind != "tx") continue;
        ++sent;
        started = lines[i].what.starts_with("start application");
        if (!lines[i].what.starts_with("write block")) continue;
        ++blocks;
        blockAnswers += i + 1 < lines.size() && lines[i + 1].kind == "rx";
    }
    EXPECT_EQ(started, completes);
    EXPECT_EQ(sent, commandsSeen(sim.summary())) << sim.summary();
    EXPECT_EQ(blockAnswers, blocks) << "each block's answer (or its time-out) is the next line";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const TraceLine& l) {
        return l.what.find(c.evidence) != std::string::npos;
    })) << c.evidence;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TraceRun,
    ::testing::Values(TraceCase{"", "answer to checksum (cmd 5, L 5)"},
                      TraceCase{"lost@middle", "time-out"},
                      TraceCase{"corrupt@first", "not an answer to write block; purge"},
                      TraceCase{"error@last", "answer to write block (cmd 2, L 9)"}),
    [](const auto& info) {
        std::string name = *info.param.fault ? info.param.fault : "none";
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A SIGINT from another process stops the write at once, without a question, yet after the
// block in flight: from the erase on nothing is aborted (the waits before it end that way), every
// block sent has its answer, and no block follows the stop. The trace is whole: every line
// complete, the link closed last.
TEST(Trace, ASignalFromAProcessStopsAtTheNextBlock) {
    ScratchDir dir;
    const std::string trace = dir.file("trace.txt");
    SimProcess sim(simOptions(swiftprobe, {"--pace"}));
    ASSERT_FALSE(sim.port().empty());
    ChildProcess process({updater, "--port", sim.port(), "--yes", "--trace", trace},
                         ChildProcess::Input::none);
    ASSERT_TRUE(process.waitForOutput("Progress: 0%")) << process.output();
    ASSERT_TRUE(process.waitForOutput("Progress: 1", process.output().find("Progress: 0%")));
    process.interrupt();
    EXPECT_EQ(process.wait(), 6) << process.output();
    sim.stop();
    EXPECT_EQ(process.errors().find("again within"), std::string::npos) << process.errors();
    const std::string summary = sim.summary();
    EXPECT_NE(summary.find("started: no"), std::string::npos) << summary;
    const std::vector<TraceLine> lines = readTrace(trace);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().what, "close");
    const auto erase = std::find_if(lines.begin(), lines.end(),
                                    [](const TraceLine& l) { return l.what.starts_with("erase"); });
    ASSERT_NE(erase, lines.end());
    EXPECT_FALSE(std::any_of(erase, lines.end(),
                             [](const TraceLine& l) { return l.what.starts_with("abort"); }));
    int blocks = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].what.starts_with("write block")) continue;
        ++blocks;
        ASSERT_LT(i + 1, lines.size());
        EXPECT_EQ(lines[i + 1].what, "ack") << "block " << blocks;
    }
    EXPECT_NE(summary.find("blocks programmed: " + std::to_string(blocks) + " "), std::string::npos)
        << blocks << " blocks sent\n"
        << summary;
}

// ---- the command line ---------------------------------------------------------------------

class BadCommandLine : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(BadCommandLine, ExitsWithTwoAndSaysWhy) {
    std::vector<std::string> args{updater};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    const RunResult run = runProgram(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Words, BadCommandLine,
                         ::testing::Values(std::vector<std::string>{"--bogus"},
                                           std::vector<std::string>{"--port"},
                                           std::vector<std::string>{"--wait", "soon"},
                                           std::vector<std::string>{"--trace"},
                                           std::vector<std::string>{"--list", "--info"}));

TEST(CommandLine, HelpAndVersion) {
    const RunResult help = runProgram({updater, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--port PATH"), std::string::npos);
    const RunResult version = runProgram({updater, "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "LMR SWIFTPROBEnetline Updater 2.0.13.0\n");
}

} // namespace
} // namespace fwup::test
