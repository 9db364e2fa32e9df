// The HID link on a umockdev testbed: hidraw nodes listed with the usage page and report lengths
// their report descriptors give, reports with their report id as hidraw takes and hands them,
// and a device that goes away.
#include "instrument-sim/meter_model.h"
#include "instrument-sim/usb_testbed_linux.h"
#include "link/device_directory.h"
#include "link/hid_device.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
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

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using sim::FileDescriptor;
using sim::UsbTestbed;

// Generous bound for anything a test waits for; nothing is timed against it.
constexpr auto patience = 20s;

// A testbed with the devices a test plugs in, and their nodes' far ends.
class HidTestbed : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        testbed_ = UsbTestbed::create(error);
        ASSERT_TRUE(testbed_) << error;
    }

    int plug(const UsbTestbed::Device& device, const std::string& node, const Bytes& descriptor) {
        std::string error;
        ends_.push_back(testbed_->plugHid(device, node, descriptor, error));
        EXPECT_TRUE(ends_.back()) << error;
        return ends_.back().get();
    }

    // What arrived at a far end once `n` bytes are there (or whatever came within patience).
    static Bytes receive(int end, std::size_t n) {
        Bytes got;
        const auto until = std::chrono::steady_clock::now() + patience;
        while (got.size() < n && std::chrono::steady_clock::now() < until) {
            pollfd p{end, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            std::uint8_t buffer[512];
            const ssize_t r = ::read(end, buffer, std::min(sizeof buffer, n - got.size()));
            if (r > 0) got.insert(got.end(), buffer, buffer + r);
        }
        return got;
    }

    // True once the table, rebuilt from the directory again and again, holds `count` devices.
    bool listsInTime(HidDevices& devices, int count) {
        const auto until = std::chrono::steady_clock::now() + patience;
        while (devices.enumerate(directory_) >= 0 && devices.count() != count &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return devices.count() == count;
    }

    static void send(int end, const Bytes& bytes) {
        ASSERT_EQ(::write(end, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    std::unique_ptr<UsbTestbed> testbed_;
    std::vector<FileDescriptor> ends_;
    DeviceDirectory directory_{std::chrono::hours(1)}; // lists again only when told
};

const UsbTestbed::Device keyboard{"1-1", 0x1F03, 0x0B01, 1, 3, "Keyboard"};
const UsbTestbed::Device meter{"1-2", 0x1F03, 0x0B01, 1, 4, "TARVO Multimeter"};
const UsbTestbed::Device mas{"1-3", 0x1F03, 0x0C01, 1, 5, "TARVO mAs"};

Bytes pattern(std::size_t n, std::uint8_t first) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

TEST_F(HidTestbed, ListsTheDevicesOfTheRequiredPageWithTheirReportLengths) {
    plug(keyboard, "hidraw0", sim::keyboardReportDescriptor());
    plug(meter, "hidraw1", sim::vendorReportDescriptor(65, 65));
    plug(mas, "hidraw2", sim::vendorReportDescriptor(65, 129));

    HidDevices devices;
    EXPECT_EQ(devices.enumerate(directory_), 0) << "no page required yet: nothing is listed";
    devices.setRequiredUsagePage(vendorUsagePage);
    EXPECT_EQ(devices.enumerate(directory_), 1);
    ASSERT_EQ(devices.count(), 2);
    const auto first = devices.record(0);
    const auto second = devices.record(1);
    ASSERT_TRUE(first && second) << "the two slots hold records";
    EXPECT_EQ(first->name, "hidraw1");
    EXPECT_EQ(first->device.path, "/dev/hidraw1");
    EXPECT_EQ(first->device.usb, (UsbIds{0x1F03, 0x0B01}));
    EXPECT_EQ(first->caps.inputReportLength, 65u);
    EXPECT_EQ(first->caps.outputReportLength, 65u);
    EXPECT_EQ(second->device.usb, (UsbIds{0x1F03, 0x0C01}));
    EXPECT_EQ(second->caps.outputReportLength, 129u);
    EXPECT_EQ(devices.record(2), nullptr);

    devices.setRequiredUsagePage(0x0001);
    EXPECT_EQ(devices.enumerate(directory_), 1);
    ASSERT_EQ(devices.count(), 1);
    EXPECT_EQ(devices.record(0)->name, "hidraw0");
    devices.closeAll();
    EXPECT_EQ(devices.count(), 0);
}

// A report goes out with report id 0 in front and zeros up to the output report's length; one
// comes in without an id (the device numbers none), also when the node hands it over in pieces.
TEST_F(HidTestbed, ReportsGoOutWithTheirIdAndComeInWhole) {
    const int end = plug(mas, "hidraw0", sim::vendorReportDescriptor(65, 129));
    HidDevices devices;
    devices.setRequiredUsagePage(vendorUsagePage);
    ASSERT_EQ(devices.enumerate(directory_), 1);
    ASSERT_EQ(devices.open(0), OpenResult::opened);
    const auto device = devices.record(0);

    const Bytes payload = pattern(10, 1);
    EXPECT_EQ(hidWriteReport(device.get(), payload), 10u);
    Bytes expected(129, 0);
    std::copy(payload.begin(), payload.end(), expected.begin() + 1);
    EXPECT_EQ(receive(end, 129), expected);
    EXPECT_EQ(hidWriteReport(device.get(), pattern(129, 0)), 0u) << "longer than the report";

    const Bytes report = pattern(64, 0x40);
    auto read = std::async(std::launch::async, [&] {
        Bytes got(64);
        return std::make_pair(hidReadReport(device.get(), got, 5000), got);
    });
    send(end, Bytes(report.begin(), report.begin() + 10));
    std::this_thread::sleep_for(20ms);
    send(end, Bytes(report.begin() + 10, report.end()));
    const auto [length, got] = read.get();
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(got, report);

    send(end, report);
    Bytes part(16);
    EXPECT_EQ(hidReadReport(device.get(), part, 5000), 16u) << "the report's first bytes";
    EXPECT_EQ(part, Bytes(report.begin(), report.begin() + 16));
    Bytes tooMuch(65);
    EXPECT_EQ(hidReadReport(device.get(), tooMuch, 100), 0u) << "more than the report carries";
    EXPECT_EQ(hidReadReport(device.get(), part, 200), 0u) << "a silent device";

    // Reports nobody read any more are dropped, and nothing that is still to come waits.
    send(end, report);
    send(end, report);
    const auto until = std::chrono::steady_clock::now() + patience;
    std::uint32_t dropped = 0;
    while (dropped < 128 && std::chrono::steady_clock::now() < until)
        dropped += hidDiscardInput(device.get());
    EXPECT_EQ(dropped, 128u);
    EXPECT_EQ(hidReadReport(device.get(), part, 200), 0u);
}

TEST_F(HidTestbed, NumberedReportsComeInWithoutTheirId) {
    // The vendor page, report id 7, 8 bytes each way.
    const Bytes descriptor{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x07, 0x75, 0x08,
                           0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0xC0};
    const int end = plug(meter, "hidraw0", descriptor);
    HidDevices devices;
    devices.setRequiredUsagePage(vendorUsagePage);
    ASSERT_EQ(devices.enumerate(directory_), 1);
    ASSERT_EQ(devices.open(0), OpenResult::opened);
    const auto device = devices.record(0);
    EXPECT_TRUE(device->readsCarryReportId);
    send(end, {7, 1, 2, 3, 4, 5, 6, 7, 8});
    Bytes got(8);
    EXPECT_EQ(hidReadReport(device.get(), got, 5000), 8u);
    EXPECT_EQ(got, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Unplugging ends a read that waits without limit; a device that comes back under the same node
// is another device, even with the same ids. The directory hears of both.
TEST_F(HidTestbed, AnUnpluggedDeviceEndsAPendingReadAndDoesNotComeBackAsItself) {
    plug(meter, "hidraw0", sim::vendorReportDescriptor(65, 65));
    HidDevices devices;
    devices.setRequiredUsagePage(vendorUsagePage);
    ASSERT_EQ(devices.enumerate(directory_), 1);
    ASSERT_EQ(devices.open(0), OpenResult::opened);
    const auto device = devices.record(0);
    ASSERT_TRUE(device->io.present());

    auto read = std::async(std::launch::async, [&] {
        Bytes got(64);
        return hidReadReport(device.get(), got, LinkIo::forever);
    });
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!device->io.readPending() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    testbed_->unplug(meter);
    ASSERT_EQ(read.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(read.get(), 0u);
    EXPECT_FALSE(device->io.present());
    EXPECT_TRUE(listsInTime(devices, 0)) << "its removal is announced";

    UsbTestbed::Device again = meter;
    again.deviceNumber = 9;
    plug(again, "hidraw0", sim::vendorReportDescriptor(65, 65));
    EXPECT_FALSE(device->io.present()) << "the same node, another device";
    devices.close(0);
    EXPECT_EQ(devices.open(0), OpenResult::notFound)
        << "a record of the device that left does not open the node another one has now";
    ASSERT_TRUE(listsInTime(devices, 1)) << "its arrival is announced";
    EXPECT_EQ(devices.open(0), OpenResult::opened);
    EXPECT_TRUE(devices.record(0)->io.present());
}

// Whoever waits for a device to come or go hears of it from the directory as the system announces
// it, not when a listing is next made; once unsubscribed, no more.
TEST_F(HidTestbed, TheDirectoryTellsItsListenersOfEachDeviceThatComesOrGoes) {
    std::atomic<int> heard{0};
    std::atomic<int> witness{0}; // stays subscribed: it hears every announcement
    const std::uint64_t listening = directory_.subscribe([&] { heard++; });
    const std::uint64_t watching = directory_.subscribe([&] { witness++; });
    const auto heardOf = [&](const std::atomic<int>& count, int more) {
        const auto until = std::chrono::steady_clock::now() + patience;
        while (count.load() < more && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return count.load() >= more;
    };

    plug(meter, "hidraw0", sim::vendorReportDescriptor(65, 65));
    EXPECT_TRUE(heardOf(heard, 1)) << "its arrival";
    int before = heard.load();
    testbed_->unplug(meter);
    EXPECT_TRUE(heardOf(heard, before + 1)) << "its departure";

    directory_.unsubscribe(listening);
    before = heard.load();
    const int seen = witness.load();
    plug(mas, "hidraw1", sim::vendorReportDescriptor(65, 129));
    EXPECT_TRUE(heardOf(witness, seen + 1));
    EXPECT_EQ(heard.load(), before);
    directory_.unsubscribe(watching);
}

} // namespace
} // namespace fwup
