// Several instruments of one product on one bench: the updater takes the one it is told to and
// follows it through its restarts, leaves the others alone, never guesses among them, and holds
// the one it updates against every other updater.
#include "e2e_support.h"
#include "products.h"
#include "support/child_process.h"
#include "support/sim_process.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace fwup::test {
namespace {

const ProductUnderTest& swiftprobe = productUnderTest("swiftprobe");
const ProductUnderTest& dosemeter = productUnderTest("dosemeter");
const ProductUnderTest& multimeter = productUnderTest("multimeter");

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Two of the same product, plugged in in this order: the first sits in the higher socket, so
// that the system lists them the other way round.
const std::vector<BenchInstrument> twoOnTheBench{{"1-5", "A100", {}}, {"1-4", "B200", {}}};

// Nobody spoke to the instrument: no command, no malformed request and, for an instrument with a
// running application, no line to it.
bool neverSpokenTo(const std::string& summary) {
    const std::size_t at = summary.find("commands: ");
    if (at == std::string::npos) return false;
    const std::string line = summary.substr(at, summary.find('\n', at) - at);
    static const std::regex count("=([0-9]+)");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), count);
         it != std::sregex_iterator(); ++it)
        if ((*it)[1] != "0") return false;
    return !has(summary, "application: ") || has(summary, "application: lines=0 ");
}

// ---- the one named with --device, and only that one --------------------------------------

struct ChoiceCase {
    const char* name;
    const ProductUnderTest* product;
    std::size_t chosen; // in `twoOnTheBench`
    std::string device;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class ChosenInstrument : public ::testing::TestWithParam<ChoiceCase> {};

// The Dosemeters start in their application: the chosen one is followed through its restart into
// the bootloader and back by its place on the bus, a node path given once included.
TEST_P(ChosenInstrument, IsUpdatedAndTheOtherIsNeverSpokenTo) {
    const ChoiceCase& c = GetParam();
    SimProcess sim(simWords(*c.product, twoOnTheBench));
    ASSERT_FALSE(sim.testbed().empty());
    const RunResult run = runUpdater(sim, *c.product, {"--yes", "--device", c.device});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // The other one never ends by itself: nobody starts its application.
    sim.stop();
    const std::size_t other = 1 - c.chosen;
    EXPECT_TRUE(holdsThePackage(sim, c.chosen, *c.product)) << sim.summary(c.chosen);
    EXPECT_TRUE(has(sim.summary(c.chosen), "started: yes")) << sim.summary(c.chosen);
    EXPECT_TRUE(neverSpokenTo(sim.summary(other))) << sim.summary(other);
    EXPECT_TRUE(has(sim.summary(other), "result: unchanged")) << sim.summary(other);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ChosenInstrument,
    ::testing::Values(ChoiceCase{"dosemeterFirstBySocket", &dosemeter, 0, "usb:1-5:1.0"},
                      ChoiceCase{"dosemeterSecondBySerial", &dosemeter, 1, "sn:B200"},
                      ChoiceCase{"dosemeterSecondByNode", &dosemeter, 1, "/dev/ttyACM1"},
                      ChoiceCase{"multimeterFirstBySerial", &multimeter, 0, "sn:A100"},
                      ChoiceCase{"multimeterSecondBySocket", &multimeter, 1, "usb:1-4"},
                      ChoiceCase{"multimeterSecondByNode", &multimeter, 1, "/dev/hidraw3"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

// A Dosemeter already in its bootloader, in the lower socket, is not the chosen one coming back
// from its restart.
TEST(DosemeterSwitch, WithAnotherInItsBootloaderTheChosenOneIsUpdated) {
    const std::vector<BenchInstrument> bench{{"1-4", "B200", {"--bootloader"}},
                                             {"1-5", "A100", {}}};
    SimProcess sim(simWords(dosemeter, bench));
    ASSERT_FALSE(sim.testbed().empty());
    const RunResult run = runUpdater(sim, dosemeter, {"--yes", "--device", "sn:A100"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    sim.stop();
    EXPECT_TRUE(holdsThePackage(sim, 1, dosemeter)) << sim.summary(1);
    EXPECT_TRUE(has(sim.summary(1), "service=restarted")) << sim.summary(1);
    EXPECT_TRUE(neverSpokenTo(sim.summary(0))) << sim.summary(0);
}

// ---- several and nothing to choose by -------------------------------------------------------

// A run that answers by itself never takes the first of several: it names them and erases
// nothing.
TEST(SeveralInstruments, AreRefusedWithTheirListWhenNobodyChooses) {
    for (const ProductUnderTest* product : {&dosemeter, &multimeter}) {
        for (const char* command : {"--yes", "--info"}) {
            SCOPED_TRACE(product->name + " " + command);
            SimProcess sim(simWords(*product, twoOnTheBench));
            ASSERT_FALSE(sim.testbed().empty());
            const RunResult run = runUpdater(sim, *product, {command, "--wait", "20"});
            EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
            const std::string said = run.out + run.err;
            EXPECT_TRUE(has(said, "several instruments found; choose one with --device")) << said;
            for (const char* listed : {"usb:1-4:1.0  sn:B200", "usb:1-5:1.0  sn:A100"})
                EXPECT_TRUE(has(said, listed)) << said;
            sim.stop();
            EXPECT_TRUE(neverSpokenTo(sim.summary(0))) << sim.summary(0);
            EXPECT_TRUE(neverSpokenTo(sim.summary(1))) << sim.summary(1);
        }
    }
}

// A --device that names none of those there is said with the ones that are, and a wait given up
// names it.
TEST(SeveralInstruments, ANameThatMatchesNoneIsSaidWithThoseThere) {
    SimProcess sim(simWords(multimeter, twoOnTheBench));
    ASSERT_FALSE(sim.testbed().empty());
    const RunResult run =
        runUpdater(sim, multimeter, {"--yes", "--device", "sn:NOPE", "--wait", "1"});
    EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
    EXPECT_TRUE(has(run.err, "No instrument matches sn:NOPE; present: ")) << run.err;
    for (const char* there : {"sn:A100 (usb:1-5:1.0)", "sn:B200 (usb:1-4:1.0)"})
        EXPECT_TRUE(has(run.err, there)) << run.err;
    EXPECT_TRUE(has(run.out, "Gave up after 1 s: no instrument matches sn:NOPE.")) << run.out;
    EXPECT_TRUE(has(run.out, "Result: not found (exit code 6)")) << run.out;
    sim.stop();
    EXPECT_TRUE(neverSpokenTo(sim.summary(0))) << sim.summary(0);
    EXPECT_TRUE(neverSpokenTo(sim.summary(1))) << sim.summary(1);
}

// In the terminal the person picks one: the entry they type is the one updated.
TEST(SeveralInstruments, TheTerminalAsksWhichOne) {
    SimProcess sim(simWords(multimeter, twoOnTheBench));
    ASSERT_FALSE(sim.testbed().empty());
    ChildProcess process(updaterWords(multimeter, {"--headless"}), ChildProcess::Input::terminal,
                         sim.preloadEnvironment());
    ASSERT_TRUE(process.waitForOutput("Several instruments found; choose one:"))
        << process.output();
    ASSERT_TRUE(process.waitForOutput(" to quit: ")) << process.output();
    // The entry of B200, whichever place it has in the list.
    const std::string& out = process.output();
    const std::size_t entry = out.rfind(')', out.find("sn:B200"));
    ASSERT_NE(entry, std::string::npos) << out;
    process.send(out.substr(out.rfind(' ', entry) + 1, entry - out.rfind(' ', entry) - 1) + "\r");

    // Then every page's button, pressed again as a person would until it takes.
    std::size_t from = out.size();
    ASSERT_TRUE(pressOnToTheUpdate(process, from));
    ASSERT_TRUE(process.waitForOutput("[Enter] Finish", from)) << process.output();
    process.send("\r");
    EXPECT_EQ(process.wait(), 0) << process.output();
    sim.stop();
    EXPECT_TRUE(holdsThePackage(sim, 1, multimeter)) << sim.summary(1);
    EXPECT_TRUE(neverSpokenTo(sim.summary(0))) << sim.summary(0);
}

// --list shows where each one sits and its serial number; --info takes --device.
TEST(SeveralInstruments, AreListedWithTheirPlacesAndSerialsAndInfoTakesTheChosenOne) {
    SimProcess sim(simWords(multimeter, twoOnTheBench, {"--exit-after-start", "--no-decoys"}));
    ASSERT_FALSE(sim.testbed().empty());
    const RunResult list = runUpdater(sim, multimeter, {"--list", "--json"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    const nlohmann::json entries = parseJsonLine(list.out);
    ASSERT_TRUE(entries.is_array() && entries.size() == 2) << list.out;
    EXPECT_EQ(entries[0]["location"], "1-4:1.0");
    EXPECT_EQ(entries[0]["serial"], "B200");
    EXPECT_EQ(entries[1]["location"], "1-5:1.0");
    EXPECT_EQ(entries[1]["serial"], "A100");

    const RunResult info = runUpdater(sim, multimeter, {"--info", "--json", "--device", "sn:B200"});
    const nlohmann::json answer = parseJsonLine(info.out);
    EXPECT_EQ(answer["port"]["path"], "/dev/hidraw3") << info.out << info.err;
    EXPECT_EQ(answer["verdict"], "compatible") << info.out;
    sim.stop();
    EXPECT_TRUE(has(sim.summary(1), "erase=0 write=0 ")) << sim.summary(1);
    EXPECT_TRUE(neverSpokenTo(sim.summary(0))) << sim.summary(0);
}

// ---- the claim -----------------------------------------------------------------------------

// While one updater updates an instrument, another is refused it (and says so) and the update
// goes on undisturbed; a slow flash gives the second one time to try.
TEST(Claim, ASecondUpdaterIsRefusedWhileTheFirstUpdates) {
    struct Row {
        const ProductUnderTest* product;
        std::vector<std::string> line;
    };
    for (const Row& row :
         {Row{&dosemeter, {"--exit-after-start", "--pace", "--write-time", "2000"}},
          Row{&multimeter, {"--exit-after-start", "--pace"}}}) {
        SCOPED_TRACE(row.product->name);
        SimProcess sim(simWords(*row.product, {{"1-4", "A100", {}}}, row.line));
        ASSERT_FALSE(sim.testbed().empty());
        ChildProcess first(updaterWords(*row.product, {"--yes", "--json"}),
                           ChildProcess::Input::none, sim.preloadEnvironment());
        ASSERT_TRUE(first.waitForOutput("\"phase\":\"program\"")) << first.output();

        const RunResult second = runUpdater(sim, *row.product, {"--yes", "--wait", "1"});
        EXPECT_EQ(second.exitCode, 2) << second.out << second.err;
        EXPECT_TRUE(has(second.err, "is in use by another program")) << second.err;

        EXPECT_EQ(first.wait(), 0) << first.output() << first.errors();
        if (sim.wait(10000) == -1) sim.stop();
        EXPECT_TRUE(holdsThePackage(sim, 0, *row.product)) << sim.summary();
        EXPECT_TRUE(has(sim.summary(), "bad-frames=0") || has(sim.summary(), "bad-reports=0"))
            << sim.summary();
    }
}

// A serial port the updater holds is closed to every other program: only root may open a
// terminal opened for exclusive use, so the other program runs as a user without rights. (On the
// testbed umockdev answers a USB serial port's terminal requests itself and refuses this one: a
// serial line on a pty shows it.)
TEST(Claim, NoOtherProgramOpensTheClaimedSerialPort) {
    // The instrument stops answering in the middle: the updater waits there, holding the port.
    SimProcess sim({"--hold-at", "block:5"});
    ASSERT_FALSE(sim.port().empty());
    namespace fs = std::filesystem;
    fs::permissions(sim.port(), fs::perms::others_read | fs::perms::others_write,
                    fs::perm_options::add);
    const std::vector<std::string> openPort =
        asUserWithoutRights({"/bin/sh", "-c", "exec 3<>" + sim.port() + " && echo opened"});
    EXPECT_TRUE(has(runProgram(openPort).out, "opened")) << "unclaimed, that user opens it";

    {
        ChildProcess updater({swiftprobe.updater, "--yes", "--port", sim.port()},
                             ChildProcess::Input::none);
        ASSERT_TRUE(sim.waitForLine("HELD")) << updater.output();
        const RunResult other = runProgram(openPort);
        EXPECT_FALSE(has(other.out, "opened")) << other.out;
        EXPECT_TRUE(has(other.err, "busy")) << other.err;
        updater.interrupt();
        EXPECT_EQ(updater.wait(), 6) << updater.output() << updater.errors();
    }
    EXPECT_TRUE(has(runProgram(openPort).out, "opened")) << "the claim ends with the updater";
}

// Given up while another program holds the instrument is a communication fault in every front
// end; a station leaves such an instrument alone at once.
TEST(Claim, GivingUpOnAnInstrumentInUseIsExitCodeTwoEverywhere) {
    SimProcess sim(simWords(multimeter, {{"1-4", "A100", {}}}, {"--exit-after-start", "--pace"}));
    ASSERT_FALSE(sim.testbed().empty());
    ChildProcess first(updaterWords(multimeter, {"--yes", "--json"}), ChildProcess::Input::none,
                       sim.preloadEnvironment());
    ASSERT_TRUE(first.waitForOutput("\"phase\":\"program\"")) << first.output();
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--info", "--wait", "1"},
          std::vector<std::string>{"--station", "--headless", "--device", "sn:A100", "--wait",
                                   "30"}}) {
        const RunResult other = runUpdater(sim, multimeter, words);
        EXPECT_EQ(other.exitCode, 2) << words.front() << other.out << other.err;
        EXPECT_TRUE(has(other.out + other.err, "in use by another program"))
            << other.out << other.err;
    }
    EXPECT_EQ(first.wait(), 0) << first.output() << first.errors();
    if (sim.wait(10000) == -1) sim.stop();
    EXPECT_TRUE(holdsThePackage(sim, 0, multimeter)) << sim.summary();
}

// --info names only a device it chose: one that matches nothing leaves the port null.
TEST(SeveralInstruments, InfoNamesNoDeviceItDidNotChoose) {
    SimProcess sim(simWords(multimeter, twoOnTheBench));
    ASSERT_FALSE(sim.testbed().empty());
    const RunResult info =
        runUpdater(sim, multimeter, {"--info", "--json", "--device", "usb:9-9", "--wait", "1"});
    EXPECT_EQ(info.exitCode, 6) << info.out << info.err;
    EXPECT_TRUE(parseJsonLine(info.out)["port"].is_null()) << info.out;
    sim.stop();
}

// Several instruments and a terminal whose input has ended: nobody can choose, so the run ends
// as cancelled at once instead of waiting for an answer that cannot come. (An empty line would
// be an answer: the list's first, as its prompt offers.)
TEST(SeveralInstruments, EndedInputCancelsTheChoice) {
    SimProcess sim(simWords(multimeter, twoOnTheBench));
    ASSERT_FALSE(sim.testbed().empty());
    ChildProcess process(updaterWords(multimeter, {"--headless"}), ChildProcess::Input::pipe,
                         sim.preloadEnvironment());
    process.closeInput();
    EXPECT_EQ(process.wait(30000), 6) << process.output() << process.errors();
    sim.stop();
    EXPECT_TRUE(neverSpokenTo(sim.summary(0))) << sim.summary(0) << process.errors();
    EXPECT_TRUE(neverSpokenTo(sim.summary(1))) << sim.summary(1) << process.errors();
}

// ---- a serial line ---------------------------------------------------------------------------

// The SWIFTPROBEnetline's port named with --device, as --port names it: one line each.
TEST(SerialLine, TheNamedPortIsTheOneUpdated) {
    SimProcess one({"--exit-after-start"});
    SimProcess two({"--exit-after-start"});
    ASSERT_FALSE(one.port().empty() || two.port().empty());
    const RunResult run = runProgram({swiftprobe.updater, "--yes", "--device", two.port()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    if (two.wait(10000) == -1) two.stop();
    one.stop();
    EXPECT_TRUE(holdsThePackage(two, 0, swiftprobe)) << two.summary();
    EXPECT_TRUE(neverSpokenTo(one.summary())) << one.summary();
}

} // namespace
} // namespace fwup::test
