// The Windows listings ask the system itself (SetupAPI, "hid.dll" loaded at run time). Wine has
// none of the instruments' devices, but every listing must get its answer: a failure here means
// a service that could not be found or a device class the system was asked for wrongly.
#include "link/device_directory.h"
#include "link/hid_device.h"
#include "link/serial_port.h"

#include <gtest/gtest.h>

namespace fwup {
namespace {

// A device named by its path on the command line: a port name or a device path, as Windows
// names devices.
TEST(DevicePath, IsAPortNameOrADevicePath) {
    for (const auto& [text, path] :
         {std::pair{"COM5", true}, std::pair{"com12", true}, std::pair{"\\\\.\\COM3", true},
          std::pair{"\\\\?\\hid#vid_1f03&pid_0b01#7&1", true}, std::pair{"COMX", false},
          std::pair{"/dev/ttyS0", false}, std::pair{"port", false}}) {
        EXPECT_EQ(isDevicePath(text), path) << text;
        std::string problem;
        EXPECT_EQ(parseDeviceSelector(text, problem).has_value(), path) << text;
    }
}

TEST(WindowsListing, SerialPortsOfEitherKindAreListed) {
    for (const PortKind kind : {PortKind::serial, PortKind::usbSerial}) {
        std::vector<ListedDevice> found;
        EXPECT_TRUE(detail::listSerialDevices(kind, found));
        for (const ListedDevice& port : found) {
            EXPECT_FALSE(port.name.empty());
            EXPECT_FALSE(port.device.path.empty());
        }
    }
}

TEST(WindowsListing, HidDevicesAreListedWithTheirReportLengths) {
    std::vector<HidDeviceEntry> found;
    ASSERT_TRUE(detail::listHidDevices(found));
    for (const HidDeviceEntry& device : found) {
        EXPECT_FALSE(device.device.path.empty());
        EXPECT_TRUE(device.readsCarryReportId);
        EXPECT_LE(device.caps.inputReportLength, maxHidReportLength);
    }
    // No device of the instruments' usage page: the table stays empty and says so.
    DeviceDirectory directory;
    HidDevices table;
    table.setRequiredUsagePage(vendorUsagePage);
    EXPECT_EQ(table.enumerate(directory), 0);
    EXPECT_EQ(table.count(), 0);
}

} // namespace
} // namespace fwup
