// The simulator's faked USB machine, read as a preloaded program would: sysfs entries with the
// device's ids and bus address, nodes that reach the simulator's far ends, unplugging and a
// device that comes back under the same node name.
#include "instrument-sim/usb_testbed_linux.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// umockdev's GLib worker thread synchronises through GLib's own atomics, which ThreadSanitizer
// cannot see; umockdev's preload library comes before a sanitizer's runtime in these tests.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\n";
}
extern "C" const char* __asan_default_options() {
    return "verify_asan_link_order=0";
}

namespace fwup::sim {
namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Bytes written to a node arrive at the far end, and back.
void expectLinked(const std::string& node, int farEnd) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << node;
    ASSERT_EQ(::write(fd, "ping", 4), 4);
    pollfd p{farEnd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char buffer[8] = {};
    EXPECT_EQ(::read(farEnd, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    ::close(fd);
}

const std::string usbFolder = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";

TEST(UsbTestbed, SerialDeviceComesBackUnderTheSameNodeWithOtherIds) {
    std::string error;
    auto testbed = UsbTestbed::create(error);
    ASSERT_TRUE(testbed) << error;
    const std::string root = testbed->root();

    UsbTestbed::Device application{"1-2", 0x1F03, 0x0A2A, 1, 5, "Dosemeter"};
    FileDescriptor first = testbed->plugSerial(application, "ttyACM0", error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(readText(root + usbFolder + "/idVendor"), "1f03");
    EXPECT_EQ(readText(root + usbFolder + "/idProduct"), "0a2a");
    EXPECT_EQ(readText(root + usbFolder + "/devnum"), "5");
    expectLinked(root + "/dev/ttyACM0", first.get());

    testbed->unplug(application);
    EXPECT_FALSE(exists(root + usbFolder + "/idVendor"));
    UsbTestbed::Device bootloader = application;
    bootloader.productId = 0x0A2B;
    bootloader.deviceNumber = 6;
    FileDescriptor second = testbed->plugSerial(bootloader, "ttyACM0", error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(readText(root + usbFolder + "/idProduct"), "0a2b");
    EXPECT_EQ(readText(root + usbFolder + "/devnum"), "6");
    expectLinked(root + "/dev/ttyACM0", second.get());
}

TEST(UsbTestbed, HidDeviceCarriesItsReportDescriptor) {
    std::string error;
    auto testbed = UsbTestbed::create(error);
    ASSERT_TRUE(testbed) << error;
    const std::uint8_t descriptor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0};
    UsbTestbed::Device meter{"1-2", 0x1F03, 0x0B01, 1, 7, ""};
    FileDescriptor end = testbed->plugHid(meter, "hidraw0", descriptor, error);
    ASSERT_TRUE(end) << error;
    const std::string hid = testbed->root() + usbFolder + "/1-2:1.0/0003:1F03:0B01.0007";
    EXPECT_EQ(readText(hid + "/report_descriptor"),
              std::string(reinterpret_cast<const char*>(descriptor), sizeof descriptor));
    expectLinked(testbed->root() + "/dev/hidraw0", end.get());
    testbed->unplug(meter);
    EXPECT_FALSE(exists(hid + "/report_descriptor"));
}

} // namespace
} // namespace fwup::sim
