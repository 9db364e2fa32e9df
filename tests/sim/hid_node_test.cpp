// A HID node of the simulator's testbed as a program under umockdev's preload library sees it (the
// test runs under umockdev-wrapper): the report descriptor through hidraw's ioctls, one input
// report per read however the far end wrote them, a poll that says when one waits, an unplug that
// udev's watchers hear of, and an open node failing as hidraw's once its device is gone.
#include "instrument-sim/meter_model.h"
#include "instrument-sim/usb_testbed_linux.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <numeric>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace fwup::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Generous bound for anything the test waits for; nothing is timed against it.
constexpr int patienceMs = 20000;

const UsbTestbed::Device meter{"1-2", 0x1F03, 0x0B01, 1, 4, "TARVO Multimeter"};

bool readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
}

// The testbed with the Multimeter's node plugged in (64-byte reads), opened as /dev/hidraw0.
class HidNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        testbed_ = UsbTestbed::create(error);
        ASSERT_TRUE(testbed_) << error;
        end_ = testbed_->plugHid(meter, "hidraw0", descriptor_, error, 64);
        ASSERT_TRUE(end_) << error;
        node_ = ::open("/dev/hidraw0", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(node_, 0) << std::strerror(errno);
    }
    void TearDown() override {
        if (node_ >= 0) ::close(node_);
    }

    void send(const Bytes& bytes) {
        ASSERT_EQ(::write(end_.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    const Bytes descriptor_ = vendorReportDescriptor(65, 65);
    std::unique_ptr<UsbTestbed> testbed_;
    FileDescriptor end_;
    int node_ = -1;
};

TEST_F(HidNodeTest, AnswersTheReportDescriptorIoctls) {
    int size = 0;
    ASSERT_EQ(::ioctl(node_, HIDIOCGRDESCSIZE, &size), 0) << std::strerror(errno);
    EXPECT_EQ(size, static_cast<int>(descriptor_.size()));
    hidraw_report_descriptor got{};
    got.size = static_cast<std::uint32_t>(size);
    ASSERT_EQ(::ioctl(node_, HIDIOCGRDESC, &got), 0) << std::strerror(errno);
    EXPECT_EQ(Bytes(got.value, got.value + size), descriptor_);
}

// Reports the far end wrote back to back come out one per read, whatever the read asks for; a
// shorter read takes the report's first bytes and the rest of that report is gone.
TEST_F(HidNodeTest, HandsOverOneReportPerRead) {
    EXPECT_FALSE(readable(node_, 0)) << "nothing written yet";
    std::uint8_t buffer[256];
    EXPECT_EQ(::read(node_, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EAGAIN);

    // Three reports of counting bytes: 0..63, 64..127, 128..191.
    Bytes all(3 * 64);
    std::iota(all.begin(), all.end(), 0);
    const Bytes first(all.begin(), all.begin() + 64), second(all.begin() + 64, all.begin() + 128),
        third(all.begin() + 128, all.end());
    send(all);
    ASSERT_TRUE(readable(node_, patienceMs));
    ASSERT_EQ(::read(node_, buffer, sizeof buffer), 64);
    EXPECT_EQ(Bytes(buffer, buffer + 64), first);
    ASSERT_EQ(::read(node_, buffer, 16), 16);
    EXPECT_EQ(Bytes(buffer, buffer + 16), Bytes(second.begin(), second.begin() + 16));
    ASSERT_TRUE(readable(node_, 0));
    ASSERT_EQ(::read(node_, buffer, sizeof buffer), 64);
    EXPECT_EQ(Bytes(buffer, buffer + 64), third);
    EXPECT_FALSE(readable(node_, 0)) << "every report taken";
    EXPECT_EQ(testbed_->unreadInput(meter), 0u);
}

// A udev monitor of the hidraw subsystem, as a program under the preload library has it.
class HidrawMonitor {
public:
    HidrawMonitor()
        : context_(udev_new()), monitor_(udev_monitor_new_from_netlink(context_, "udev")) {
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr);
        udev_monitor_enable_receiving(monitor_);
    }
    ~HidrawMonitor() {
        udev_monitor_unref(monitor_);
        udev_unref(context_);
    }
    // "action node" of the next event; empty when none comes.
    std::string next() {
        if (!readable(udev_monitor_get_fd(monitor_), patienceMs)) return {};
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (device == nullptr) return {};
        const std::string event =
            std::string(udev_device_get_action(device)) + " " + udev_device_get_devnode(device);
        udev_device_unref(device);
        return event;
    }

private:
    udev* context_;
    udev_monitor* monitor_;
};

// An unplug is announced; a node still open when its device went fails as hidraw's does.
TEST_F(HidNodeTest, AnUnplugIsAnnouncedAndLeavesTheOpenNodeFailing) {
    HidrawMonitor monitor;
    testbed_->unplug(meter);
    EXPECT_EQ(monitor.next(), "remove /dev/hidraw0");
    std::uint8_t buffer[64];
    EXPECT_EQ(::read(node_, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EIO);
    int size = 0;
    EXPECT_EQ(::ioctl(node_, HIDIOCGRDESCSIZE, &size), -1);
    EXPECT_EQ(errno, ENODEV);
}

} // namespace
} // namespace fwup::sim
