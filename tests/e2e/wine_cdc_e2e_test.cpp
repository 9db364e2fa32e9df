// The Windows build of the TARVO Dosemeter's updater under wine, against the CDC simulator: the
// simulator's USB serial devices are written into the session's prefix as Windows lists them
// (wine_cdc_bridge, tests/wine/cdc_bridge_linux.cpp), and the program finds, opens and follows the
// instrument through SetupAPI as on Windows: from its application into its bootloader and back,
// out of the bus when it is unplugged, one of two by its serial number.
//
// Built with the Linux tests and run by the Windows build's tests (tests/wine), which name in the
// environment what to run: FWUP_WINE_DOSEMETER_UPDATER, FWUP_WINE_DOSEMETER_PACKAGE, the session
// script FWUP_WINE_SESSION (tests/wine/session.sh) and the registry helper the bridge starts in
// the session, FWUP_WINE_USB_REGISTRY (usb_device_registry.exe).
#include "e2e_support.h"
#include "run_cases.h"
#include "support/child_process.h"
#include "support/sim_process.h"
#include "wine_session.h"

#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fwup::test {

namespace {

::testing::Environment* const session = ::testing::AddGlobalTestEnvironment(new WineSession);

const ProductUnderTest& dosemeter = productUnderTest("dosemeter");
const std::string updater = dosemeter.updater;

// The simulator's devices in the session's prefix, each node ("ttyACM0") as the COM port named
// ("ttyACM0=COM7"), for as long as the bridge lives.
class CdcBridge {
public:
    CdcBridge(const SimProcess& sim, const std::vector<std::string>& nodes)
        : process_(words(sim, nodes), ChildProcess::Input::none, WineSession::environment()) {}
    ~CdcBridge() {
        process_.signal(SIGTERM);
        process_.wait(10000);
    }
    CdcBridge(const CdcBridge&) = delete;
    CdcBridge& operator=(const CdcBridge&) = delete;

    // Waits for the bridge to say `text` (a line or its beginning: "READY", "PLUGGED ...") at or
    // after `from` in its output.
    ::testing::AssertionResult said(const std::string& text, std::size_t from = 0) {
        if (process_.waitForOutput(text, from)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the bridge did not say " << text << "\n"
                                             << process_.output() << process_.errors();
    }
    const std::string& output() const { return process_.output(); }

private:
    static std::vector<std::string> words(const SimProcess& sim,
                                          const std::vector<std::string>& nodes) {
        std::vector<std::string> all{WINE_CDC_BRIDGE_PATH,
                                     fromEnvironment("FWUP_WINE_USB_REGISTRY"), sim.testbed()};
        all.insert(all.end(), nodes.begin(), nodes.end());
        return all;
    }

    ChildProcess process_;
};

// ---- whole runs with --yes ---------------------------------------------------------------

// From the application, as the Dosemeter is found: the updater switches it into its bootloader,
// which comes back as another USB device (product 0a2b) in the same place, and the update ends
// one of the ways that meet the Windows side differently: updated and sent back to its
// application, refused before anything is written, and gone in the middle of the write (its path
// no longer opens).
class WineDosemeterRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(WineDosemeterRun, IsSwitchedAndEndsWithItsExitCodeAndTheFlashAsExpected) {
    const RunCase& c = GetParam();
    SimProcess sim(c.simWords());
    ASSERT_FALSE(sim.testbed().empty());
    ASSERT_TRUE(WineSession::start());
    CdcBridge bridge(sim, {"ttyACM0=COM7"});
    ASSERT_TRUE(bridge.said("READY"));
    // Bounded: an unplugged instrument ends the run too.
    const RunResult run = WineSession::run(updater, c.updaterWords());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "Current firmware: V3.1")) << run.out;
    expectInstrumentLeft(c, sim, run);
    EXPECT_TRUE(has(sim.summary(), "service=restarted restarts=1")) << sim.summary();
    // The application went, and its bootloader came in its place.
    ASSERT_TRUE(bridge.said("GONE USB\\VID_1F03&PID_0A2A\\"));
    EXPECT_TRUE(bridge.said("PLUGGED USB\\VID_1F03&PID_0A2B\\",
                            bridge.output().find("GONE USB\\VID_1F03&PID_0A2A\\")));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, WineDosemeterRun,
                         ::testing::ValuesIn(runCasesOf({"dosemeter"},
                                                        {"fromTheApplication", "downgradeRefused",
                                                         "unplugged"})),
                         runCaseName);

// ---- several Dosemeters, --list and --info ------------------------------------------------

// Two Dosemeters in their applications: --yes takes neither; named by its serial number, the
// second is updated through its switch and the first is left alone.
TEST(WineDosemeterDevices, TwoAreToldApartByTheirSerialNumbers) {
    SimProcess sim({"cdc", "--exit-after-start", "--usb-serial", "DM-A", "--next", "--usb-port",
                    "1-3", "--usb-serial", "DM-B"});
    ASSERT_FALSE(sim.testbed().empty());
    ASSERT_TRUE(WineSession::start());
    CdcBridge bridge(sim, {"ttyACM0=COM7", "ttyACM1=COM8"});
    ASSERT_TRUE(bridge.said("PLUGGED USB\\VID_1F03&PID_0A2A\\DM-A"));
    ASSERT_TRUE(bridge.said("PLUGGED USB\\VID_1F03&PID_0A2A\\DM-B"));

    const RunResult unnamed = WineSession::run(updater, {"--yes"});
    EXPECT_EQ(unnamed.exitCode, 2) << unnamed.out << unnamed.err;
    EXPECT_TRUE(has(unnamed.err + unnamed.out, "several instruments found"))
        << unnamed.out << unnamed.err;

    const RunResult named = WineSession::run(updater, {"--yes", "--device", "sn:DM-B"});
    EXPECT_EQ(named.exitCode, 0) << named.out << named.err;
    // The first is never started, so the simulator runs on until it is stopped.
    sim.stop();
    EXPECT_TRUE(holdsThePackage(sim, 1, dosemeter)) << sim.summary(1);
    EXPECT_TRUE(has(sim.summary(1), "service=restarted restarts=1")) << sim.summary(1);
    EXPECT_TRUE(has(sim.summary(0), "service=none")) << sim.summary(0);
    EXPECT_TRUE(has(sim.summary(0), "erase=0 write=0 ")) << sim.summary(0);
}

// What the listing shows: every USB serial device with its COM port, its interface path, its ids,
// its place and its serial number (none for a device that states none); --info finds the
// Dosemeter in its application, says so and switches nothing.
TEST(WineDosemeterDevices, ListAndInfoShowTheDevicesAsWindowsListsThem) {
    SimProcess sim({"cdc", "--decoy", "ttyACM1:0403:6001", "--usb-serial", "DM0001"});
    ASSERT_FALSE(sim.testbed().empty());
    ASSERT_TRUE(WineSession::start());
    CdcBridge bridge(sim, {"ttyACM0=COM7", "ttyACM1=COM3"});
    ASSERT_TRUE(bridge.said("PLUGGED USB\\VID_1F03&PID_0A2A\\DM0001"));
    ASSERT_TRUE(bridge.said("PLUGGED USB\\VID_0403&PID_6001\\"));

    const std::string instrumentPath =
        "\\\\?\\usb#vid_1f03&pid_0a2a#dm0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    const RunResult text = WineSession::run(updater, {"--list"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    const std::size_t decoy = text.out.find("COM3 ");
    const std::size_t instrument = text.out.find("COM7 ");
    ASSERT_NE(decoy, std::string::npos) << text.out;
    ASSERT_NE(instrument, std::string::npos) << text.out;
    EXPECT_LT(decoy, instrument) << "in natural order\n" << text.out;
    EXPECT_TRUE(has(text.out, "\\\\?\\usb#vid_0403&pid_6001#")) << text.out;
    EXPECT_TRUE(has(text.out, " 0403:6001  usb:0-2\n")) << text.out;
    EXPECT_TRUE(has(text.out, instrumentPath + "  1f03:0a2a  usb:0-3  sn:DM0001\n")) << text.out;

    const RunResult json = WineSession::run(updater, {"--list", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const nlohmann::json list = parseJsonLine(json.out);
    ASSERT_TRUE(list.is_array() && list.size() == 2) << json.out;
    expectFields(list[1], {{"/name", "COM7"},
                           {"/path", instrumentPath},
                           {"/vendorId", "1f03"},
                           {"/productId", "0a2a"},
                           {"/location", "0-3"},
                           {"/serial", "DM0001"}});
    EXPECT_EQ(list[0]["serial"], nullptr) << json.out;

    const RunResult info = WineSession::run(updater, {"--info", "--json"});
    EXPECT_EQ(info.exitCode, 0) << info.out << info.err;
    expectFields(parseJsonLine(info.out), {{"/port/path", instrumentPath},
                                           {"/application/running", true},
                                           {"/compatible", nullptr},
                                           {"/exitCode", 0}});
    sim.stop();
    EXPECT_TRUE(has(sim.summary(), "service=none")) << sim.summary();
    EXPECT_TRUE(has(sim.summary(), "erase=0 write=0 ")) << sim.summary();
}

} // namespace
} // namespace fwup::test
