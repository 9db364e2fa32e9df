// The record of every update (--log): one JSON line per instrument identified, whether updated,
// refused, failed or cut short, on every transport, from the terminal and from a station; every
// field a quality system reads.
#include "e2e_support.h"
#include "products.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "support/sim_process.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace fwup::test {
namespace {

using Json = nlohmann::json;

// Reads the whole file as raw bytes. A missing file gives an empty string, because the failed
// stream yields no characters.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Json> records(const std::filesystem::path& path) {
    std::vector<Json> lines;
    const std::string text = readFile(path);
    // Only lines that end in '\n' are kept, so a trailing fragment is dropped. With exceptions
    // off, a malformed line parses to a discarded value instead of throwing, and it then fails the
    // field checks.
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(Json::parse(text.substr(at, end - at), nullptr, false));
    return lines;
}

std::string sha256sum(const std::string& path) {
    // sha256sum prints the 64 hex digits first, then the path; substr keeps only the digest.
    return runProgram({"/usr/bin/sha256sum", path}).out.substr(0, 64);
}

std::string thisHost() {
    // The zeroed buffer and the size minus one keep the name terminated even if gethostname
    // truncates it.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// How a run ends, and what its record then says. (A write-protected SWIFTPROBE answers its erase
// as not blank, a failed write like any other: it has no ending of its own.)
enum class Ending { updated, refused, failed, interrupted };

struct RecordCase {
    const char* name;
    const char* product;
    Ending ending;
    bool station; // the record of a station (else of the terminal's --yes)
};

void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

// The simulator's words for an instrument that ends as `ending`.
std::vector<std::string> instrumentOptions(Ending ending) {
    // A minimum of 9.0 is above the package, so the update is refused as a downgrade. A locked
    // fault fails before writing. An error@middle fault breaks off the write partway.
    switch (ending) {
    case Ending::refused:
        return {"--min-version", "9.0"};
    case Ending::failed:
        return {"--fault", "locked"};
    case Ending::interrupted:
        return {"--fault", "error@middle"};
    default:
        return {};
    }
}

// The exit codes the updater must end with: 5 for a refused downgrade, 3 for locked, 1 for an
// interrupted write, 0 for updated.
int exitCodeOf(Ending ending) {
    switch (ending) {
    case Ending::refused:
        return 5;
    case Ending::failed:
        return 3;
    case Ending::interrupted:
        return 1;
    default:
        return 0;
    }
}

class Record : public ::testing::TestWithParam<RecordCase> {};

TEST_P(Record, SaysEveryFieldOfTheUpdate) {
    const RecordCase& c = GetParam();
    const ProductUnderTest& product = productUnderTest(c.product);
    // An RS232 simulator takes only the instrument options and is reached through --device. A USB
    // product gets a bench of one instrument in socket 1-5 with serial S0, no line options (so no
    // --exit-after-start), and is reached through the preload environment.
    const bool rs = product.transport == "RS232";
    const std::vector<std::string> options = instrumentOptions(c.ending);
    SimProcess sim(rs ? options : simWords(product, {{"1-5", "S0", options}}, {}));
    // At least one of a serial port or a testbed must exist, or the updater has nothing to find.
    ASSERT_FALSE(sim.port().empty() && sim.testbed().empty());
    ScratchDir scratch;
    const std::filesystem::path log = scratch.path() / "updates.jsonl";

    // --station-name is passed in both modes, and the record's station field must echo it.
    std::vector<std::string> words{c.station ? "--station" : "--yes", "--log", log.string(),
                                   "--station-name", "Bench 2"};
    if (c.station) words.push_back("--headless");
    if (rs) words.insert(words.end(), {"--device", sim.port()});
    const RunResult run = runProgram(updaterWords(product, words),
                                     rs ? std::vector<std::string>{} : sim.preloadEnvironment());
    EXPECT_EQ(run.exitCode, exitCodeOf(c.ending)) << run.out << run.err;
    // Without --exit-after-start the simulator stays up, so it is stopped before the log is read.
    sim.stop();

    const std::vector<Json> lines = records(log);
    // One instrument on the bench must give exactly one record line.
    ASSERT_EQ(lines.size(), 1u) << readFile(log);
    const Json& r = lines[0];
    EXPECT_EQ(r["record"], 1);
    // Whole-second UTC stamps ending in Z. Because they are fixed width, comparing the strings
    // below also orders them in time.
    const std::regex utc("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
    for (const char* key : {"time", "start", "end"})
        EXPECT_TRUE(r[key].is_string() && std::regex_match(r[key].get<std::string>(), utc))
            << key << r;
    EXPECT_LE(r["start"].get<std::string>(), r["end"].get<std::string>()) << r;
    EXPECT_EQ(r["host"], thisHost());
    EXPECT_EQ(r["station"], "Bench 2");
    EXPECT_TRUE(r["product"].is_string() && !r["product"].get<std::string>().empty()) << r;
    EXPECT_TRUE(r["updater"].is_string()) << r;
    EXPECT_TRUE(r["package"].is_string() && r["package"].get<std::string>().starts_with("V")) << r;
    EXPECT_EQ(r["package_sha256"], sha256sum(product.package));

    const Json& device = r["device"];
    if (rs) {
        EXPECT_EQ(device["path"], sim.port()) << r;
        EXPECT_TRUE(device["location"].is_null()) << r;
    } else {
        // The USB location is the bench socket 1-5 plus the interface suffix :1.0.
        EXPECT_EQ(device["location"], "1-5:1.0") << r;
        EXPECT_EQ(device["serial"], "S0") << r;
        EXPECT_TRUE(device["path"].is_string()) << r;
    }
    // A locked Dosemeter refuses the switch: its bootloader never answers.
    const bool bootloaderSeen = !(c.ending == Ending::failed && product.name == "dosemeter");
    EXPECT_EQ(r["bootloader"].is_string(), bootloaderSeen) << r;
    EXPECT_EQ(r["before"].is_string(), bootloaderSeen) << r;
    // An update reports the package version. An interrupted write leaves no version, since the
    // flash was erased. A refusal or a lock leaves the version seen before.
    switch (c.ending) {
    case Ending::updated:
        EXPECT_EQ(r["after"], r["package"]) << r;
        break;
    case Ending::interrupted:
        EXPECT_TRUE(r["after"].is_null()) << "no working firmware: " << r;
        break;
    default:
        EXPECT_EQ(r["after"], r["before"]) << "nothing was written: " << r;
        break;
    }
    EXPECT_EQ(r["exit_code"], exitCodeOf(c.ending)) << r;
    // Both exit_code and class must equal the expected exit code.
    EXPECT_EQ(r["class"], exitCodeOf(c.ending)) << r;
    EXPECT_EQ(r["interrupted"], c.ending == Ending::interrupted) << r;
    // A prefix match, so the result may carry detail after the phrase: refused reads "downgrade
    // refused", failed reads "instrument locked", and interrupted reads "update failed".
    EXPECT_EQ(r["result"].get<std::string>().starts_with(
                  c.ending == Ending::updated   ? "updated"
                  : c.ending == Ending::refused ? "downgrade refused"
                  : c.ending == Ending::failed  ? "instrument locked"
                                                : "update failed"),
              true)
        << r;
    ASSERT_TRUE(r["duration_s"].is_number()) << r;
    // Sums the seven phases, each of which must be present and non-negative.
    double phases = 0;
    for (const char* phase :
         {"waiting", "switching", "erase", "program", "verify", "finish", "start"}) {
        ASSERT_TRUE(r["phases_s"][phase].is_number()) << phase << r;
        EXPECT_GE(r["phases_s"][phase].get<double>(), 0) << phase << r;
        phases += r["phases_s"][phase].get<double>();
    }
    // The phases lie within the whole (each rounded to a tenth).
    EXPECT_LE(phases, r["duration_s"].get<double>() + 0.5) << r;
    // A real update must show measurable time in erase, program or verify.
    if (c.ending == Ending::updated) {
        EXPECT_GT(r["phases_s"]["erase"].get<double>() + r["phases_s"]["program"].get<double>() +
                      r["phases_s"]["verify"].get<double>(),
                  0)
            << r;
    }
}

// Covers each transport with the endings it can reach; RS232 has no failed row (see Ending). Three
// station rows mix the transports with updated, interrupted and refused endings.
INSTANTIATE_TEST_SUITE_P(
    Endings, Record,
    ::testing::Values(RecordCase{"rsUpdated", "swiftprobe", Ending::updated, false},
                      RecordCase{"rsRefused", "swiftprobe", Ending::refused, false},
                      RecordCase{"rsInterrupted", "swiftprobe", Ending::interrupted, false},
                      RecordCase{"cdcUpdated", "dosemeter", Ending::updated, false},
                      RecordCase{"cdcRefused", "dosemeter", Ending::refused, false},
                      RecordCase{"cdcFailed", "dosemeter", Ending::failed, false},
                      RecordCase{"cdcInterrupted", "dosemeter", Ending::interrupted, false},
                      RecordCase{"hidUpdated", "multimeter", Ending::updated, false},
                      RecordCase{"hidRefused", "multimeter", Ending::refused, false},
                      RecordCase{"hidFailed", "multimeter", Ending::failed, false},
                      RecordCase{"hidInterrupted", "multimeter", Ending::interrupted, false},
                      RecordCase{"rsStationUpdated", "swiftprobe", Ending::updated, true},
                      RecordCase{"cdcStationInterrupted", "dosemeter", Ending::interrupted, true},
                      RecordCase{"hidStationRefused", "multimeter", Ending::refused, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A record that cannot be written is said, and a run that otherwise updated ends with 7.
TEST(RecordLost, IsSaidAndExitCodeSeven) {
    // /dev/full can be opened, but every write to it fails for lack of space, so the record is
    // lost while the update itself goes on.
    const ProductUnderTest& multimeter = productUnderTest("multimeter");
    SimProcess sim(simWords(multimeter, {{"1-5", "S0", {}}}, {}));
    ASSERT_FALSE(sim.testbed().empty());
    const RunResult run = runUpdater(sim, multimeter, {"--yes", "--log", "/dev/full"});
    EXPECT_EQ(run.exitCode, 7) << run.out << run.err;
    EXPECT_TRUE(run.err.find("could not be written") != std::string::npos) << run.err;
    sim.stop();
    // The lost record does not undo the update: instrument 0 still holds the sealed package.
    EXPECT_TRUE(holdsThePackage(sim, 0, multimeter)) << sim.summary();
}

} // namespace
} // namespace fwup::test
