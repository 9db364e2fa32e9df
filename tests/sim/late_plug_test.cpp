// Instruments plugged in after the simulator has started serving (--plug-after), as at a station
// where they come one after another: off the bus until their time, then on it as one plugged in
// at start (listed, announced to udev's watchers, served) with a "PLUGGED k" line; a stop that
// comes first ends the simulator cleanly with nothing served.
#include "instrument-sim/meter_model.h"
#include "support/sim_process.h"
#include "udev_watch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/hidraw.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace fwup::sim {
namespace {

// Generous bound for anything the test waits for; nothing is timed against it.
constexpr int patienceMs = 30000;
// Long enough for the test to look at the testbed before the instrument comes, on a busy
// machine.
constexpr const char* plugAfterMs = "4000";

const std::string bus = "/sys/devices/pci0000:00/0000:00:14.0/usb1/";

// One product's simulator, and where its instrument k is by default.
struct Product {
    const char* name;
    const char* subsystem; // of the instrument's node
    std::string (*node)(std::size_t k);
    std::string (*port)(std::size_t k);
    std::size_t dumpSize;
};
const Product products[] = {
    {"cdc", "tty", [](std::size_t k) { return "/dev/ttyACM" + std::to_string(k); },
     [](std::size_t k) { return "1-" + std::to_string(2 + k); }, 0x60000 + 0x100 + 4},
    {"hid", "hidraw", [](std::size_t k) { return "/dev/hidraw" + std::to_string(2 + k); },
     [](std::size_t k) { return "1-" + std::to_string(3 + k); }, 0x3C000 + 4},
};

// Whether the instrument's USB device or its node is anywhere on the testbed.
bool onTheBus(const std::string& root, const Product& product, std::size_t k) {
    return std::filesystem::exists(root + bus + product.port(k)) ||
           std::filesystem::exists(root + product.node(k)) ||
           test::usbDevicesByNode().contains(product.node(k));
}

// The test looks at the simulator's testbed as a program under the preload library does.
void lookAt(const fwup::test::SimProcess& sim) {
    setenv("UMOCKDEV_DIR", sim.testbed().c_str(), 1);
}

// The second instrument comes later: absent while the first is there, then plugged in as the
// first was, announced to udev's watchers and served.
TEST(SimLatePlug, AnInstrumentComesOnTheBusWhenItsTimeComes) {
    for (const Product& product : products) {
        SCOPED_TRACE(product.name);
        fwup::test::SimProcess sim(
            {product.name, "--next", "--plug-after", plugAfterMs, "--usb-serial", "LATE-1"});
        ASSERT_FALSE(sim.testbed().empty());
        lookAt(sim);
        test::UdevMonitor monitor(product.subsystem);
        EXPECT_TRUE(onTheBus(sim.testbed(), product, 0));
        EXPECT_FALSE(onTheBus(sim.testbed(), product, 1)) << "before its time";

        ASSERT_TRUE(sim.waitForLine("PLUGGED 1", patienceMs));
        EXPECT_EQ(monitor.next(patienceMs), "add " + product.node(1));
        EXPECT_EQ(test::usbDevicesByNode()[product.node(1)], product.port(1) + " LATE-1");
        if (std::string(product.name) == "hid") {
            // Its node is served: hidraw's ioctls reach the simulator.
            const int fd = ::open(product.node(1).c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            int size = 0;
            EXPECT_EQ(::ioctl(fd, HIDIOCGRDESCSIZE, &size), 0);
            EXPECT_EQ(static_cast<std::size_t>(size), vendorReportDescriptor(65, 65).size());
            ::close(fd);
        }
        EXPECT_EQ(sim.stop(), 0);
    }
}

// A stop that comes before the plug: the simulator ends at once with every instrument's summary
// and dump written, the late one having been served nothing; the HID decoys were there all along.
TEST(SimLatePlug, AStopBeforeThePlugEndsCleanly) {
    for (const Product& product : products) {
        SCOPED_TRACE(product.name);
        // Never within the test's life.
        fwup::test::SimProcess sim({product.name, "--plug-after", "600000"});
        ASSERT_FALSE(sim.testbed().empty());
        lookAt(sim);
        EXPECT_FALSE(onTheBus(sim.testbed(), product, 0));
        if (std::string(product.name) == "hid") {
            EXPECT_TRUE(std::filesystem::exists(sim.testbed() + "/dev/hidraw0"));
            EXPECT_TRUE(std::filesystem::exists(sim.testbed() + "/dev/hidraw1"));
        }

        ASSERT_EQ(sim.stop(), 0);
        EXPECT_FALSE(sim.waitForLine("PLUGGED", patienceMs));
        const std::string summary = sim.summary(0);
        EXPECT_NE(summary.find("commands: identify=0 erase=0"), std::string::npos) << summary;
        EXPECT_NE(summary.find("result: unchanged"), std::string::npos) << summary;
        EXPECT_EQ(sim.flash(0).size(), product.dumpSize);
    }
}

} // namespace
} // namespace fwup::sim
