// A station: several instruments of one product updated at once, each on its own engine and
// followed to its end, with a record of each; a failing one stops none of the others.
#include "e2e_support.h"
#include "products.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "support/sim_process.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace fwup::test {
namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(nlohmann::json::parse(text.substr(at, end - at), nullptr, false));
    return lines;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Four instruments on the bench (USB: one simulator, four sockets after the decoys' ports;
// RS232: four lines), one of
// them, when asked, failing at a middle block.
class Bench {
public:
    // The simulators serve until stopped: one that ended by itself while the station still
    // looks at the testbed's other devices would take umockdev's ioctl socket with it.
    Bench(const ProductUnderTest& product, std::optional<std::size_t> failing,
          const std::vector<std::string>& line = {})
        : product_(product) {
        const auto optionsOf = [&](std::size_t k) {
            return failing == k ? std::vector<std::string>{"--fault", "error@middle"}
                                : std::vector<std::string>{};
        };
        if (product.transport == "RS232") {
            for (std::size_t k = 0; k < 4; ++k) {
                std::vector<std::string> words = line;
                for (const std::string& w : optionsOf(k))
                    words.push_back(w);
                sims_.push_back(std::make_unique<SimProcess>(words));
            }
            return;
        }
        std::vector<BenchInstrument> bench;
        for (std::size_t k = 0; k < 4; ++k)
            bench.push_back({"1-" + std::to_string(5 + k), "S" + std::to_string(k), optionsOf(k)});
        sims_.push_back(std::make_unique<SimProcess>(simWords(product, bench, line)));
    }

    bool ready() const {
        for (const auto& sim : sims_)
            if (sim->port().empty() && sim->testbed().empty()) return false;
        return true;
    }
    // The station's command line: the RS lines are named, the USB instruments found.
    std::vector<std::string> stationWords(std::vector<std::string> words) const {
        words.insert(words.begin(), "--station");
        if (product_.transport == "RS232")
            for (const auto& sim : sims_)
                words.insert(words.end(), {"--device", sim->port()});
        return updaterWords(product_, words);
    }
    // The USB testbed's; RS232 lines need none.
    std::vector<std::string> environment() const {
        return sims_.size() > 1 ? std::vector<std::string>{} : sims_[0]->preloadEnvironment();
    }
    void stop() {
        for (const auto& sim : sims_)
            sim->stop();
    }
    bool holdsThePackage(std::size_t k) const {
        return sims_.size() > 1 ? test::holdsThePackage(*sims_[k], 0, product_)
                                : test::holdsThePackage(*sims_[0], k, product_);
    }
    std::string summary(std::size_t k) const {
        return sims_.size() > 1 ? sims_[k]->summary() : sims_[0]->summary(k);
    }
    // Where the station says instrument k is, and its serial number ("" on RS232).
    std::string place(std::size_t k) const {
        return sims_.size() > 1 ? sims_[k]->port() : "usb:1-" + std::to_string(5 + k) + ":1.0";
    }
    std::string serial(std::size_t k) const {
        return sims_.size() > 1 ? "" : "S" + std::to_string(k);
    }

private:
    const ProductUnderTest& product_;
    std::vector<std::unique_ptr<SimProcess>> sims_;
};

struct StationCase {
    const char* product;
    std::optional<std::size_t> failing;
};

void PrintTo(const StationCase& c, std::ostream* os) {
    *os << c.product << (c.failing ? " with a failing one" : "");
}

class Station : public ::testing::TestWithParam<StationCase> {};

// Every event says which instrument it is about; the record holds one line per instrument; the
// exit code is the worst result's.
TEST_P(Station, UpdatesFourAtOnceWithARecordOfEach) {
    const StationCase& c = GetParam();
    const ProductUnderTest& product = productUnderTest(c.product);
    Bench bench(product, c.failing);
    ASSERT_TRUE(bench.ready());
    ScratchDir scratch;
    const std::filesystem::path log = scratch.path() / "station.log";
    const RunResult run =
        runProgram(bench.stationWords({"--json", "--log", log.string()}), bench.environment());
    EXPECT_EQ(run.exitCode, c.failing ? 1 : 0) << run.out << run.err;
    bench.stop();

    std::set<std::string> places;
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(bench.holdsThePackage(k), c.failing != k) << k << bench.summary(k);
        places.insert(bench.place(k));
    }
    const std::vector<nlohmann::json> events = jsonLines(run.out);
    ASSERT_FALSE(events.empty()) << run.out;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        ASSERT_TRUE(events[i].is_object() && events[i].contains("device")) << events[i];
        const nlohmann::json& device = events[i]["device"];
        const std::string place = device["location"].is_string()
                                      ? "usb:" + device["location"].get<std::string>()
                                      : device["path"].get<std::string>();
        EXPECT_TRUE(places.contains(place)) << events[i];
    }
    EXPECT_EQ(events.back()["event"], "summary") << run.out;
    // The failed one by its serial number (where it has one) and place, with the words of the
    // wizard's failure page and then the whole message: the device's own, what it was left with.
    const std::string text = events.back()["text"];
    if (c.failing) {
        const std::string who =
            bench.serial(*c.failing).empty()
                ? bench.place(*c.failing)
                : "sn:" + bench.serial(*c.failing) + " at " + bench.place(*c.failing);
        EXPECT_TRUE(text.starts_with("3 updated, 1 failed: " + who +
                                     ": Communication error occured. Update did not succeed. "
                                     "(update failed: "))
            << text;
        EXPECT_TRUE(text.ends_with(interruptedText + ")")) << text;
    } else {
        EXPECT_EQ(text, "4 updated") << run.out;
    }

    for (const nlohmann::json& event : events)
        if (event["event"] == "result") {
            EXPECT_EQ(event["interrupted"], event["exit_code"] != 0) << event;
        }

    const std::vector<nlohmann::json> records = jsonLines(readFile(log));
    ASSERT_EQ(records.size(), 4u) << readFile(log);
    for (const nlohmann::json& record : records) {
        const bool failed = record["exit_code"] != 0;
        // A failed write leaves the instrument without working firmware, and says so.
        EXPECT_EQ(record["interrupted"], failed) << record;
        const nlohmann::json& device = record["device"];
        // Found by the station: the listing's place, serial number and node, all of them.
        if (product.transport != "RS232") {
            EXPECT_TRUE(device["serial"].is_string() && device["path"].is_string()) << record;
        }
        const std::string place = device["location"].is_string()
                                      ? "usb:" + device["location"].get<std::string>()
                                      : device["path"].get<std::string>();
        EXPECT_EQ(failed, c.failing && place == bench.place(*c.failing)) << record;
        EXPECT_EQ(record["product"].get<std::string>().empty(), false) << record;
        EXPECT_TRUE(record["bootloader"].is_string()) << record;
        EXPECT_TRUE(record["before"].is_string()) << record;
        EXPECT_EQ(record["result"].get<std::string>().starts_with("update failed"), failed)
            << record;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Products, Station,
    ::testing::Values(StationCase{"swiftprobe", {}}, StationCase{"swiftprobe", 2},
                      StationCase{"dosemeter", {}}, StationCase{"dosemeter", 1},
                      StationCase{"multimeter", {}}, StationCase{"multimeter", 3}),
    [](const auto& info) {
        return std::string(info.param.product) + (info.param.failing ? "WithAFailingOne" : "");
    });

// Without instruments, and without --wait-new, a station has nothing to do.
TEST(StationAlone, WithoutInstrumentsEndsAsNoInstrument) {
    const ProductUnderTest& multimeter = productUnderTest("multimeter");
    SimProcess sim({"hid", "--product", "mas"}); // another product's meter only
    ASSERT_FALSE(sim.testbed().empty());
    const RunResult run = runUpdater(sim, multimeter, {"--station"});
    EXPECT_EQ(run.exitCode, 6) << run.out << run.err;
    EXPECT_TRUE(has(run.err, "No instruments found.")) << run.err;
    sim.stop();
    EXPECT_TRUE(has(sim.summary(), "commands: identify=0 ")) << sim.summary();
}

// A SIGINT from another process stops every instrument being written at once (at a block's
// end): none holds the package, and none is told to start what it holds.
TEST(StationAlone, AnInterruptStopsEveryInstrument) {
    const ProductUnderTest& multimeter = productUnderTest("multimeter");
    Bench bench(multimeter, {}, {"--pace"});
    ASSERT_TRUE(bench.ready());
    ChildProcess station(bench.stationWords({"--json"}), ChildProcess::Input::none,
                         bench.environment());
    std::size_t from = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const std::string location = "\"location\":\"1-" + std::to_string(5 + k) + ":1.0\"";
        bool programming = false;
        while (!programming && station.waitForOutput("\"phase\":\"program\"", from)) {
            const std::string& out = station.output();
            const std::size_t at = out.find("\"phase\":\"program\"", from);
            const std::size_t begin = out.rfind('\n', at) + 1; // npos + 1: the first line
            programming = has(out.substr(begin, out.find('\n', at) - begin), location);
            from = at + 1;
        }
        ASSERT_TRUE(programming) << station.output();
        from = 0;
    }
    station.interrupt();
    EXPECT_EQ(station.wait(), 6) << station.output() << station.errors();
    bench.stop();
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_FALSE(bench.holdsThePackage(k)) << bench.summary(k);
        EXPECT_TRUE(has(bench.summary(k), "started: no")) << bench.summary(k);
    }
}

// Instruments plugged in one after another are each updated as they come; a Dosemeter that comes
// back in its application after its update is not updated again; an interrupt while nothing runs
// ends the station with the result of those it updated.
TEST(StationAlone, WaitsForNewInstrumentsAndUpdatesEachOnce) {
    const ProductUnderTest& dosemeter = productUnderTest("dosemeter");
    SimProcess sim(
        simWords(dosemeter, {{"1-5", "S0", {}}, {"1-6", "S1", {"--plug-after", "3000"}}}, {}));
    ASSERT_FALSE(sim.testbed().empty());
    ChildProcess station(updaterWords(dosemeter, {"--station", "--wait-new", "--json"}),
                         ChildProcess::Input::none, sim.preloadEnvironment());
    ASSERT_TRUE(station.waitForOutput("\"event\":\"result\"")) << station.output();
    const std::size_t first = station.output().find("\"event\":\"result\"");
    ASSERT_TRUE(station.waitForOutput("\"event\":\"result\"", first + 1)) << station.output();
    // The first has been back in its application for seconds by now (the second comes 3 s after
    // it and takes as long to update): a station that took it for a new one has started on it.
    station.interrupt();
    EXPECT_EQ(station.wait(), 0) << station.output() << station.errors();
    sim.stop();
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_TRUE(holdsThePackage(sim, k, dosemeter)) << sim.summary(k);
        EXPECT_TRUE(has(sim.summary(k), " erase=1 ")) << sim.summary(k);
    }
    const std::vector<nlohmann::json> events = jsonLines(station.output());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["text"], "2 updated") << station.output();
}

// ---- exactly once ---------------------------------------------------------------------------

// The summary's count of updated instruments ("3 updated, ... (exit code 2)"); -1 where there is
// no summary.
int updatedCount(const std::string& out) {
    const std::size_t end = out.rfind(" (exit code ");
    if (end == std::string::npos) return -1;
    const std::size_t begin = out.rfind('\n', end) + 1; // npos + 1: the first line
    return std::atoi(out.c_str() + begin);
}

// One instrument named twice is one instrument: updated once, the later name said to be the same
// one, one record.
TEST(StationOnce, TheSameInstrumentNamedTwiceIsUpdatedOnce) {
    const ProductUnderTest& dosemeter = productUnderTest("dosemeter");
    SimProcess usbSim(simWords(dosemeter, {{"1-5", "DM-A", {}}}, {}));
    SimProcess rsSim({});
    ASSERT_FALSE(usbSim.testbed().empty() || rsSim.port().empty());
    ScratchDir scratch;
    struct Row {
        const char* name;
        std::vector<std::string> words;
        std::vector<std::string> environment;
        SimProcess* sim;
        std::string same;
    };
    const Row rows[] = {
        {"usb",
         updaterWords(dosemeter, {"--station", "--device", "sn:DM-A", "--device", "usb:1-5"}),
         usbSim.preloadEnvironment(), &usbSim, "same instrument as sn:DM-A"},
        {"rs",
         {productUnderTest("swiftprobe").updater, "--station", "--port", rsSim.port(), "--device",
          rsSim.port()},
         {},
         &rsSim,
         "same instrument as " + rsSim.port()},
    };
    for (const Row& row : rows) {
        const std::filesystem::path log = scratch.path() / (std::string(row.name) + ".log");
        std::vector<std::string> words = row.words;
        words.insert(words.end(), {"--log", log.string()});
        const RunResult run = runProgram(words, row.environment);
        EXPECT_EQ(run.exitCode, 0) << row.name << run.out << run.err;
        EXPECT_TRUE(has(run.out, row.same)) << row.name << run.out;
        EXPECT_TRUE(has(run.out, "1 updated (exit code 0)")) << row.name << run.out;
        EXPECT_EQ(jsonLines(readFile(log)).size(), 1u) << row.name << readFile(log);
        row.sim->stop();
        EXPECT_TRUE(has(row.sim->summary(), " erase=1 ")) << row.name << row.sim->summary();
    }
}

// Two stations started at once on the same Dosemeters update each of them once, through their
// restarts: what one has taken the other leaves alone as in use by another program.
TEST(StationOnce, TwoStationsOnTheSameInstrumentsUpdateEachOnce) {
    const ProductUnderTest& dosemeter = productUnderTest("dosemeter");
    SimProcess sim(
        simWords(dosemeter, {{"1-5", "S0", {}}, {"1-6", "S1", {}}, {"1-7", "S2", {}}}, {}));
    ASSERT_FALSE(sim.testbed().empty());
    const std::vector<std::string> words = updaterWords(dosemeter, {"--station"});
    ChildProcess first(words, ChildProcess::Input::none, sim.preloadEnvironment());
    ChildProcess second(words, ChildProcess::Input::none, sim.preloadEnvironment());
    const int firstCode = first.wait();
    const int secondCode = second.wait();
    sim.stop();
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(holdsThePackage(sim, k, dosemeter)) << sim.summary(k);
        EXPECT_TRUE(has(sim.summary(k), " erase=1 ")) << sim.summary(k);
    }
    EXPECT_EQ(updatedCount(first.output()) + updatedCount(second.output()), 3)
        << first.output() << second.output();
    for (const int code : {firstCode, secondCode})
        EXPECT_TRUE(code == 0 || code == 2) << first.output() << second.output();
    EXPECT_TRUE(has(first.output() + second.output(), "in use by another program"))
        << first.output() << second.output();
}

// --count N starts at most N, the first in the order of their places; the rest are left
// untouched and said so.
TEST(StationOnce, CountStartsAtMostThatMany) {
    const ProductUnderTest& multimeter = productUnderTest("multimeter");
    SimProcess sim(
        simWords(multimeter, {{"1-7", "S2", {}}, {"1-5", "S0", {}}, {"1-6", "S1", {}}}, {}));
    ASSERT_FALSE(sim.testbed().empty());
    const RunResult run = runUpdater(sim, multimeter, {"--station", "--wait-new", "--count", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "Z usb:1-6:1.0 sn:S1 not taken: count reached\n")) << run.out;
    EXPECT_TRUE(has(run.out, "Z usb:1-7:1.0 sn:S2 not taken: count reached\n")) << run.out;
    sim.stop();
    EXPECT_TRUE(holdsThePackage(sim, 1, multimeter)) << sim.summary(1);
    for (const std::size_t k : {0, 2})
        EXPECT_TRUE(has(sim.summary(k), "erase=0 write=0 ")) << sim.summary(k);
}

// With the instruments named, --wait-new ends once they are done.
TEST(StationOnce, WaitNewWithNamedInstrumentsEnds) {
    const ProductUnderTest& multimeter = productUnderTest("multimeter");
    SimProcess sim(simWords(multimeter, {{"1-5", "S0", {}}}, {}));
    ASSERT_FALSE(sim.testbed().empty());
    const RunResult run =
        runUpdater(sim, multimeter, {"--station", "--wait-new", "--device", "sn:S0"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    sim.stop();
    EXPECT_TRUE(holdsThePackage(sim, 0, multimeter)) << sim.summary();
}

// A hang-up lets the instrument being written finish and starts nothing after it: a second one
// named, plugged in meanwhile, is not touched.
TEST(StationOnce, AHangUpStartsNoNewWrite) {
    const ProductUnderTest& dosemeter = productUnderTest("dosemeter");
    SimProcess sim(simWords(dosemeter, {{"1-5", "S0", {}}, {"1-6", "S1", {"--plug-after", "8000"}}},
                            {"--pace", "--write-time", "1500"}));
    ASSERT_FALSE(sim.testbed().empty());
    ChildProcess station(
        updaterWords(dosemeter, {"--station", "--json", "--device", "sn:S0", "--device", "sn:S1"}),
        ChildProcess::Input::none, sim.preloadEnvironment());
    ASSERT_TRUE(station.waitForOutput("\"phase\":\"program\"")) << station.output();
    station.signal(1); // SIGHUP
    ASSERT_TRUE(sim.waitForLine("PLUGGED 1")) << station.output();
    EXPECT_EQ(station.wait(), 6) << station.output() << station.errors();
    sim.stop();
    EXPECT_TRUE(holdsThePackage(sim, 0, dosemeter)) << sim.summary(0);
    EXPECT_TRUE(has(sim.summary(1), " erase=0 ")) << sim.summary(1);
}

// A record that cannot be written is said, counts in the summary, and ends the station with 7.
TEST(StationOnce, ARecordThatCannotBeWrittenIsExitCodeSeven) {
    const ProductUnderTest& multimeter = productUnderTest("multimeter");
    SimProcess sim(simWords(multimeter, {{"1-5", "S0", {}}}, {}));
    ASSERT_FALSE(sim.testbed().empty());
    const RunResult run = runUpdater(sim, multimeter, {"--station", "--log", "/dev/full"});
    EXPECT_EQ(run.exitCode, 7) << run.out << run.err;
    EXPECT_TRUE(has(run.err, "could not be written")) << run.err;
    EXPECT_TRUE(has(run.out, "1 updated; 1 record could not be written (exit code 7)")) << run.out;
    sim.stop();
    EXPECT_TRUE(holdsThePackage(sim, 0, multimeter)) << sim.summary();
}

} // namespace
} // namespace fwup::test
