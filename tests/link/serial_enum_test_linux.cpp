#include "link/device_directory.h"
#include "link/serial_port.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <umockdev.h>
#include <unistd.h>
#include <vector>

// umockdev's preload library comes before the sanitizer runtime in these tests, and its GLib
// worker thread synchronises through GLib's own atomics, which ThreadSanitizer cannot see. The
// testbed, in this process too, makes its udev events through libudev without the lock that this
// program's own uses of libudev share (the directory's watch takes those events here).
extern "C" const char* __asan_default_options() {
    return "verify_asan_link_order=0";
}
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\nrace:libudev.so.1\n";
}

namespace fwup {
namespace {

// Fake sysfs and /dev: every tty node is backed by a pty whose other end the test holds.
class FakeDevices : public ::testing::Test {
protected:
    void SetUp() override {
        testbed_ = umockdev_testbed_new();
        ASSERT_NE(testbed_, nullptr);
    }
    void TearDown() override { g_object_unref(testbed_); }

    void add(const std::string& description) {
        GError* error = nullptr;
        EXPECT_TRUE(umockdev_testbed_add_from_string(testbed_, description.c_str(), &error));
        if (error != nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }

    static std::string tty(const std::string& syspath, const std::string& name,
                           const std::string& extra = {}) {
        return "P: " + syspath + "\nN: " + name + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + name +
               "\n" + extra;
    }

    // A USB-to-serial adapter: the USB device and its tty; returns the tty's sysfs path.
    std::string addUsbSerial(const std::string& name) {
        const std::string usb = "/devices/pci0000:00/usb1/1-" + name;
        add("P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=0403\n\n" +
            tty(usb + "/1-0:1.0/" + name, name));
        return "/sys" + usb + "/1-0:1.0/" + name;
    }

    // A USB device with a serial port (a CDC instrument): the USB device with its ids and bus
    // address, and its tty. Returns the USB device's sysfs path.
    std::string addUsbInstrument(const std::string& place, const std::string& name,
                                 const std::string& vendor, const std::string& product,
                                 int deviceNumber) {
        const std::string usb = "/devices/pci0000:00/usb1/" + place;
        add("P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + vendor +
            "\nA: idProduct=" + product +
            "\nA: busnum=1\nA: devnum=" + std::to_string(deviceNumber) + "\n\n" +
            tty(usb + "/" + place + ":1.0/tty/" + name, name));
        return "/sys" + usb;
    }

    std::vector<std::string> listed(const SerialPorts& ports, bool paths = false) const {
        std::vector<std::string> out;
        for (int i = 0; i < ports.count(); ++i)
            out.push_back(paths ? ports.record(i)->device.path : ports.record(i)->name);
        return out;
    }

    UMockdevTestbed* testbed_ = nullptr;
    // Lists at every request: these tests are about what a listing holds.
    DeviceDirectory devices_{std::chrono::milliseconds(0)};
};

TEST_F(FakeDevices, ListsPortsWithHardwareInNaturalOrder) {
    addUsbSerial("ttyUSB10");
    addUsbSerial("ttyUSB2");
    addUsbSerial("ttyUSB9");
    // A virtual console has no device behind it.
    add(tty("/devices/virtual/tty/tty5", "tty5"));
    // Legacy 8250 ports: only the one where a UART was found.
    add("P: /devices/platform/serial8250\nE: SUBSYSTEM=platform\n\n" +
        tty("/devices/platform/serial8250/tty/ttyS0", "ttyS0", "A: type=0\n") + "\n" +
        tty("/devices/platform/serial8250/tty/ttyS1", "ttyS1", "A: type=4\n"));

    SerialPorts ports;
    EXPECT_EQ(ports.enumerate(devices_), 1);
    EXPECT_EQ(listed(ports), (std::vector<std::string>{"ttyS1", "ttyUSB2", "ttyUSB9", "ttyUSB10"}));
    EXPECT_EQ(listed(ports, true), (std::vector<std::string>{"/dev/ttyS1", "/dev/ttyUSB2",
                                                             "/dev/ttyUSB9", "/dev/ttyUSB10"}));
    EXPECT_EQ(ports.record(0)->settings, PortSettings{});
}

TEST_F(FakeDevices, TheThirtyThirdPortIsNotListed) {
    for (int i = 32; i >= 0; --i)
        addUsbSerial("ttyUSB" + std::to_string(i));
    SerialPorts ports;
    EXPECT_EQ(ports.enumerate(devices_), 1);
    ASSERT_EQ(ports.count(), 32);
    EXPECT_EQ(ports.record(0)->name, "ttyUSB0");
    EXPECT_EQ(ports.record(31)->name, "ttyUSB31");
}

TEST_F(FakeDevices, NoPortsMeansZeroAndAnEmptyTable) {
    add(tty("/devices/virtual/tty/console", "console"));
    SerialPorts ports;
    EXPECT_EQ(ports.enumerate(devices_), 0);
    EXPECT_EQ(ports.count(), 0);
}

TEST_F(FakeDevices, AddedPortsLeadTheTableAcrossEnumerations) {
    addUsbSerial("ttyUSB9");
    addUsbSerial("ttyUSB2");
    SerialPorts ports;
    PortSettings defaults{9600, 8, parityCode::none, stopBitsCode::one};
    ports.setDefaultSettings(defaults);
    EXPECT_EQ(ports.addPort("/tmp/sim-port", "sim"), 0);
    EXPECT_EQ(ports.addPort("/dev/ttyUSB9", "mine"), 1); // listed too, but only once

    EXPECT_EQ(ports.enumerate(devices_), 1);
    EXPECT_EQ(listed(ports), (std::vector<std::string>{"sim", "mine", "ttyUSB2"}));
    EXPECT_EQ(ports.record(2)->settings, defaults);

    ports.closeAll();
    EXPECT_EQ(ports.count(), 0);
    EXPECT_EQ(ports.enumerate(devices_), 1);
    EXPECT_EQ(listed(ports), (std::vector<std::string>{"sim", "mine", "ttyUSB2"}));
}

TEST_F(FakeDevices, UsbSerialTableHoldsOnlyUsbDevicesWithTheirIdsInNaturalOrder) {
    addUsbInstrument("1-3", "ttyACM10", "1f03", "0a2a", 5);
    addUsbInstrument("1-4", "ttyACM2", "0403", "6001", 6);
    // A plain serial port, and a USB device's tty whose device states no product id.
    add("P: /devices/platform/serial8250\nE: SUBSYSTEM=platform\n\n" +
        tty("/devices/platform/serial8250/tty/ttyS1", "ttyS1", "A: type=4\n"));
    addUsbSerial("ttyUSB0");

    SerialPorts ports(PortKind::usbSerial);
    EXPECT_EQ(ports.enumerate(devices_), 1);
    EXPECT_EQ(listed(ports), (std::vector<std::string>{"ttyACM2", "ttyACM10"}));
    EXPECT_EQ(ports.record(0)->device.usb, (UsbIds{0x0403, 0x6001}));
    EXPECT_EQ(ports.record(1)->device.usb, (UsbIds{0x1F03, 0x0A2A}));
    EXPECT_EQ(ports.record(1)->device.path, "/dev/ttyACM10");

    // Every serial port, USB or not, in the other table.
    SerialPorts all;
    all.enumerate(devices_);
    EXPECT_EQ(listed(all), (std::vector<std::string>{"ttyACM2", "ttyACM10", "ttyS1", "ttyUSB0"}));
}

// An instrument that restarts comes back under the same node name and sysfs path, with another
// product id or at least another device number: the record listed before is gone.
TEST_F(FakeDevices, PresenceMeansTheSameDeviceNotTheSameNode) {
    struct Case {
        const char* what;
        const char* attribute;
        const char* value;
    };
    const Case cases[] = {{"another product id", "idProduct", "0a2b"},
                          {"another device number", "devnum", "6"},
                          {"another vendor id", "idVendor", "0403"}};
    int index = 0;
    for (const Case& c : cases) {
        const std::string node = "ttyACM" + std::to_string(index);
        const std::string usb =
            addUsbInstrument("1-" + std::to_string(2 + index), node, "1f03", "0a2a", 5);
        SerialPorts ports(PortKind::usbSerial);
        ASSERT_EQ(ports.enumerate(devices_), 1) << c.what;
        const auto before = ports.record(index);
        ASSERT_EQ(before->device.path, "/dev/" + node);
        EXPECT_TRUE(before->io.present()) << c.what;

        umockdev_testbed_set_attribute(testbed_, usb.c_str(), c.attribute, c.value);
        EXPECT_FALSE(before->io.present()) << c.what;
        ASSERT_EQ(ports.enumerate(devices_), 1);
        EXPECT_TRUE(ports.record(index)->io.present()) << c.what;
        EXPECT_EQ(ports.record(index)->device.path, before->device.path) << c.what;
        ++index;
    }
}

TEST_F(FakeDevices, AnUnpluggedAdapterEndsAPendingRead) {
    const std::string syspath = addUsbSerial("ttyUSB2");
    SerialPorts ports;
    ASSERT_EQ(ports.enumerate(devices_), 1);
    ports.open(0);
    const auto port = ports.record(0);
    ASSERT_TRUE(port->isOpen());

    // The listed path is the one that reaches the device.
    const int device = umockdev_testbed_get_dev_fd(testbed_, "/dev/ttyUSB2");
    ASSERT_GE(device, 0);
    ASSERT_EQ(::write(device, "hi", 2), 2);
    std::uint8_t buf[8] = {};
    EXPECT_EQ(portRead(port.get(), buf, 2, 5000), 2u);
    EXPECT_EQ(std::string(buf, buf + 2), "hi");

    // Unplugging removes the device and its node; the line itself stays quiet and open, so
    // only the presence check can end the read.
    auto read =
        std::async(std::launch::async, [&] { return portRead(port.get(), buf, 8, 3'600'000); });
    umockdev_testbed_remove_device(testbed_, syspath.c_str());
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    ASSERT_EQ(::unlink((std::string(root) + "/dev/ttyUSB2").c_str()), 0);
    g_free(root);
    EXPECT_EQ(read.get(), 0u);
}

// The directory that every table of a process shares: one listing until udev announces a change
// (umockdev sends its announcements as udev's daemon would); a change nobody announced is seen
// once the listing has grown old, and a table that opens a device listed but gone since is told.
TEST_F(FakeDevices, TheDirectoryListsOnceAndAgainWhenTheBusChanges) {
    using namespace std::chrono_literals;
    DeviceDirectory directory(1h); // only an announcement lists again
    addUsbInstrument("1-2", "ttyACM0", "1f03", "0a2a", 5);
    SerialPorts first(PortKind::usbSerial);
    SerialPorts second(PortKind::usbSerial);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(first.enumerate(directory), 1);
        ASSERT_EQ(second.enumerate(directory), 1);
    }
    EXPECT_EQ(directory.listingsMade(), 1u);

    // Plugged in and announced: a later request finds it.
    addUsbInstrument("1-3", "ttyACM1", "1f03", "0a2a", 6);
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (first.enumerate(directory) == 1 && first.count() < 2 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(listed(first), (std::vector<std::string>{"ttyACM0", "ttyACM1"}));
}

TEST_F(FakeDevices, ATableIsToldWhenADeviceListedHasGoneSince) {
    using namespace std::chrono_literals;
    addUsbInstrument("1-2", "ttyACM0", "1f03", "0a2a", 5);
    DeviceDirectory directory(1h); // it hears of nothing that happened before its first request
    SerialPorts ports(PortKind::usbSerial);
    ASSERT_EQ(ports.enumerate(directory), 1);

    // Re-enumerated without a word: the listing still has the device as it was, and its record
    // does not open the node that another device has now.
    umockdev_testbed_set_attribute(testbed_, "/sys/devices/pci0000:00/usb1/1-2", "devnum", "9");
    ASSERT_EQ(ports.enumerate(directory), 1);
    EXPECT_EQ(directory.listingsMade(), 1u);
    EXPECT_EQ(ports.open(0), OpenResult::notFound);
    EXPECT_FALSE(ports.record(0)->isOpen());
    directory.invalidate();
    ASSERT_EQ(ports.enumerate(directory), 1);
    EXPECT_EQ(ports.open(0), OpenResult::opened);
    EXPECT_EQ(directory.listingsMade(), 2u);
}

TEST_F(FakeDevices, AnUnannouncedChangeIsSeenOnceTheListingHasGrownOld) {
    using namespace std::chrono_literals;
    addUsbInstrument("1-2", "ttyACM0", "1f03", "0a2a", 5);
    DeviceDirectory directory(20ms);
    SerialPorts ports(PortKind::usbSerial);
    ASSERT_EQ(ports.enumerate(directory), 1);
    umockdev_testbed_set_attribute(testbed_, "/sys/devices/pci0000:00/usb1/1-2", "idProduct",
                                   "0a2b");
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (ports.record(0)->device.usb.productId != 0x0A2B &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
        ASSERT_EQ(ports.enumerate(directory), 1);
    }
    EXPECT_EQ(ports.record(0)->device.usb.productId, 0x0A2B);
}

} // namespace
} // namespace fwup
