// The simulator's faked USB machine, read as a preloaded program would: sysfs entries with the
// device's ids and bus address, nodes that reach the simulator's far ends, unplugging and a
// device that comes back under the same node name; several instruments, each listed with its own
// place on the bus and serial number, and restarting at the same time.
#include "instrument-sim/meter_model.h"
#include "instrument-sim/usb_testbed_linux.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <libudev.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// What a program lists through libudev (under the preload library, as the test runs): for each
// tty and hidraw node, the USB device it belongs to, "<sysfs name> <serial>" ("-": none).
std::map<std::string, std::string> usbDevicesByNode() {
    std::map<std::string, std::string> listed;
    udev* context = udev_new();
    udev_enumerate* enumeration = udev_enumerate_new(context);
    udev_enumerate_add_match_subsystem(enumeration, "tty");
    udev_enumerate_add_match_subsystem(enumeration, "hidraw");
    udev_enumerate_scan_devices(enumeration);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration)) {
        udev_device* device =
            udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        udev_device* usb =
            device ? udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")
                   : nullptr;
        if (usb && udev_device_get_devnode(device)) {
            const char* serial = udev_device_get_sysattr_value(usb, "serial");
            listed[udev_device_get_devnode(device)] =
                std::string(udev_device_get_sysname(usb)) + " " + (serial ? serial : "-");
        }
        if (device) udev_device_unref(device);
    }
    udev_enumerate_unref(enumeration);
    udev_unref(context);
    return listed;
}

// Two Dosemeters and two meters, plugged in one order or the other: each node belongs to its own
// USB device, at its own place on the bus (behind a hub, on another bus) with its own serial
// number, or none.
class UsbTestbedInstruments : public ::testing::TestWithParam<bool> {};

TEST_P(UsbTestbedInstruments, EachIsListedWithItsOwnPortAndSerial) {
    std::string error;
    auto testbed = UsbTestbed::create(error);
    ASSERT_TRUE(testbed) << error;
    struct Plug {
        UsbTestbed::Device device;
        std::string node;
        bool hid;
    };
    std::vector<Plug> plugs = {
        {{"1-4", 0x1F03, 0x0A2B, 1, 40, "TARVO Dosemeter", "DM-0001"}, "ttyACM0", false},
        {{"1-1.4", 0x1F03, 0x0A2A, 1, 50, "TARVO Dosemeter", "DM-0002"}, "ttyACM1", false},
        {{"1-5", 0x1F03, 0x0B01, 1, 5, "TARVO Multimeter", "MM 7"}, "hidraw2", true},
        {{"2-3", 0x1F03, 0x0B01, 2, 6, "TARVO Multimeter"}, "hidraw3", true},
    };
    if (GetParam()) std::reverse(plugs.begin(), plugs.end());
    const std::vector<std::uint8_t> descriptor = vendorReportDescriptor(65, 65);
    std::vector<FileDescriptor> ends;
    for (const Plug& plug : plugs) {
        ends.push_back(plug.hid ? testbed->plugHid(plug.device, plug.node, descriptor, error, 64)
                                : testbed->plugSerial(plug.device, plug.node, error));
        ASSERT_TRUE(ends.back()) << plug.node << ": " << error;
    }

    EXPECT_EQ(usbDevicesByNode(), (std::map<std::string, std::string>{
                                      {"/dev/ttyACM0", "1-4 DM-0001"},
                                      {"/dev/ttyACM1", "1-1.4 DM-0002"},
                                      {"/dev/hidraw2", "1-5 MM 7"},
                                      {"/dev/hidraw3", "2-3 -"},
                                  }));
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, UsbTestbedInstruments, ::testing::Bool());

// Two Dosemeters restarting over and over at the same time, each from a thread of its own, as
// the simulator serves them: each ends up on the bus with its own ids, its node reaching its own
// far end.
TEST(UsbTestbed, TwoDevicesRestartAtTheSameTime) {
    std::string error;
    auto testbed = UsbTestbed::create(error);
    ASSERT_TRUE(testbed) << error;
    constexpr std::uint32_t restarts = 50;
    const UsbTestbed::Device first[] = {{"1-2", 0x1F03, 0x0A2A, 1, 20, "", "A"},
                                        {"1-3", 0x1F03, 0x0A2A, 1, 30, "", "B"}};
    FileDescriptor ends[2];
    std::string errors[2];
    for (int k = 0; k < 2; ++k) {
        ends[k] = testbed->plugSerial(first[k], "ttyACM" + std::to_string(k), error);
        ASSERT_TRUE(ends[k]) << error;
    }
    const auto restart = [&](int k) {
        UsbTestbed::Device device = first[k];
        for (std::uint32_t n = 0; n < restarts && errors[k].empty(); ++n) {
            testbed->unplug(device);
            ++device.deviceNumber;
            device.productId ^= 0x0001; // application and bootloader in turn
            ends[k] = testbed->plugSerial(device, "ttyACM" + std::to_string(k), errors[k]);
        }
    };
    std::thread other(restart, 1);
    restart(0);
    other.join();

    const std::string root = testbed->root();
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(errors[k], "") << k;
        const std::string folder =
            root + "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + first[k].port;
        EXPECT_EQ(readText(folder + "/devnum"), std::to_string(first[k].deviceNumber + restarts));
        EXPECT_EQ(readText(folder + "/idProduct"), "0a2a") << "an even number of restarts";
        EXPECT_EQ(readText(folder + "/serial"), first[k].serial);
        expectLinked(root + "/dev/ttyACM" + std::to_string(k), ends[k].get());
    }
}

} // namespace
} // namespace fwup::sim
