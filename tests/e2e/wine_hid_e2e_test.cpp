// The Windows build of the TARVO Multimeter and mAs updaters under wine, against the simulated HID
// bootloader: wine's HID bus lists the simulator's faked hidraw devices, and the programs find and
// drive them through SetupAPI and "hid.dll" as on Windows. The whole runs of the Linux end-to-end
// tests (run_cases.h), --list and --info.
//
// Built with the Linux tests and run by the Windows build's tests (tests/wine), which name in the
// environment what to run: FWUP_WINE_<PRODUCT>_UPDATER and FWUP_WINE_<PRODUCT>_PACKAGE (PRODUCT
// MULTIMETER or MAS) and the session script FWUP_WINE_SESSION (tests/wine/session.sh). Each test
// restarts the program's session inside its simulator's testbed.
#include "e2e_support.h"
#include "run_cases.h"
#include "support/child_process.h"
#include "support/sim_process.h"
#include "wine_session.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fwup::test {

namespace {

::testing::Environment* const session = ::testing::AddGlobalTestEnvironment(new WineSession);

const ProductUnderTest& multimeter = productUnderTest("multimeter");
const ProductUnderTest& mas = productUnderTest("mas");

// The simulator paced, as a USB full-speed device answers: a frame after the request at the
// soonest. Wine's HID class driver can strand an input report that comes while a read is being
// queued (it takes its queue's lock twice) until the next report comes; an instrument that answers
// within microseconds meets that now and then, a real one practically never.
std::vector<std::string> paced(std::vector<std::string> options) {
    options.push_back("--pace");
    return options;
}

// ---- a whole run with --yes, one row per way it ends -----------------------------------------

class WineHidRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(WineHidRun, EndsWithItsExitCodeAndLeavesTheFlashAsExpected) {
    const RunCase& c = GetParam();
    SimProcess sim(paced(c.simWords()));
    ASSERT_FALSE(sim.testbed().empty());
    ASSERT_TRUE(WineSession::start(sim.testbed()));
    // Bounded: an unplugged instrument ends the run too, once wine has heard of the loss.
    const RunResult run =
        WineSession::run(productUnderTest(c.product).updater, c.updaterWords(), 120000);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    expectInstrumentLeft(c, sim, run);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, WineHidRun,
                         ::testing::ValuesIn(runCasesOf({"multimeter", "mas"})), runCaseName);

// ---- --list and --info -------------------------------------------------------------------------

// A device --list shows: its ids and report lengths.
struct Listed {
    std::string vendorId;
    std::string productId;
    std::string details;
};

struct ListCase {
    const ProductUnderTest* product;
    std::vector<Listed> devices;
};

// The lines of a text answer.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// --list --json and --list once wine's HID bus shows `count` devices of the page to both alike.
// Wine's device service starts the simulator's devices one after the other after the session has
// started, and a device that comes between the two (the keyboard) numbers the others anew. On a
// loaded machine the device service now and then brings none of the testbed's devices up at all:
// a session that lists nothing for half a minute is started once more.
struct Listings {
    RunResult json;
    RunResult text;
};
Listings listingsOnceSettled(const ProductUnderTest& product, const std::string& testbed,
                             std::size_t count) {
    const auto start = std::chrono::steady_clock::now();
    bool restarted = false;
    for (;;) {
        Listings now{WineSession::run(product.updater, {"--list", "--json"}),
                     WineSession::run(product.updater, {"--list"})};
        const nlohmann::json devices = nlohmann::json::parse(now.json.out, nullptr, false);
        const std::vector<std::string> lines = linesOf(now.text.out);
        bool alike = devices.is_array() && devices.size() == count && lines.size() == count;
        for (std::size_t i = 0; alike && i < count; ++i)
            alike = lines[i].starts_with(devices[i].value("name", "") + " ");
        const auto waited = std::chrono::steady_clock::now() - start;
        if (alike || waited >= std::chrono::seconds(restarted ? 90 : 60)) return now;
        if (!restarted && devices.is_array() && devices.empty() &&
            waited >= std::chrono::seconds(30)) {
            restarted = true;
            if (!WineSession::start(testbed)) return now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

class WineHidList : public ::testing::TestWithParam<ListCase> {};

// The devices of the vendor-defined page, as on Linux: the instrument and the other vendor's
// device, not the keyboard; named in the system's order, with their interface paths.
TEST_P(WineHidList, ShowsTheVendorPageDevicesWithIdsAndReportLengths) {
    const ListCase& c = GetParam();
    SimProcess sim(paced(c.product->sim));
    ASSERT_FALSE(sim.testbed().empty());
    ASSERT_TRUE(WineSession::start(sim.testbed()));
    const auto [json, text] = listingsOnceSettled(*c.product, sim.testbed(), c.devices.size());
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const nlohmann::json list = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(list.is_array() && list.size() == c.devices.size())
        << json.out << "\nthe session's log ends:\n"
        << WineSession::logTail();
    EXPECT_EQ(text.exitCode, 0) << text.err;
    const std::vector<std::string> lines = linesOf(text.out);
    ASSERT_EQ(lines.size(), c.devices.size()) << text.out;
    for (std::size_t i = 0; i < c.devices.size(); ++i) {
        const Listed& expected = c.devices[i];
        EXPECT_EQ(list[i]["vendorId"], expected.vendorId);
        EXPECT_EQ(list[i]["productId"], expected.productId);
        EXPECT_EQ(list[i]["details"], expected.details);
        const std::string name = list[i].value("name", "");
        const std::string path = list[i].value("path", "");
        EXPECT_TRUE(name.starts_with("HID")) << name;
        EXPECT_TRUE(
            path.starts_with("\\\\?\\hid#vid_" + expected.vendorId + "&pid_" + expected.productId))
            << path;
        // The same device in the same place, with the same fields.
        EXPECT_TRUE(lines[i].starts_with(name + " ")) << lines[i];
        EXPECT_TRUE(lines[i].ends_with(" " + path + "  " + expected.vendorId + ":" +
                                       expected.productId + "  " + expected.details))
            << lines[i];
    }
    sim.stop();
    EXPECT_TRUE(has(sim.summary(), "commands: identify=0 ")) << sim.summary();
}

INSTANTIATE_TEST_SUITE_P(
    Products, WineHidList,
    ::testing::Values(ListCase{&multimeter,
                               {{"1234", "0b01", "input report 65 bytes, output report 65 bytes"},
                                {"1f03", "0b01", "input report 65 bytes, output report 65 bytes"}}},
                      ListCase{
                          &mas,
                          {{"1234", "0c01", "input report 65 bytes, output report 65 bytes"},
                           {"1f03", "0c01", "input report 65 bytes, output report 129 bytes"}}}),
    [](const auto& info) { return info.param.product->name; });

TEST(WineHidInfo, PrintsVersionsAndVerdictAndWritesNothing) {
    SimProcess sim(paced(simOptions(multimeter, infoSimOptions)));
    ASSERT_FALSE(sim.testbed().empty());
    ASSERT_TRUE(WineSession::start(sim.testbed()));
    const RunResult run = WineSession::run(multimeter.updater, {"--info", "--json"});
    EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
    const nlohmann::json info = parseJsonLine(run.out);
    EXPECT_TRUE(info["port"].value("path", "").starts_with("\\\\?\\hid#vid_1f03&pid_0b01"))
        << run.out;
    expectFields(info, infoFields);
    if (sim.wait(10000) == -1) sim.stop();
    EXPECT_TRUE(has(sim.summary(), "erase=0 write=0 finish=0")) << sim.summary();
}

} // namespace
} // namespace fwup::test
