// The Windows listings ask the system itself (SetupAPI, "hid.dll" loaded at run time). Wine has
// none of the instruments' devices, but every listing must get its answer: a failure here means
// a service that could not be found or a device class the system was asked for wrongly.
#include "link/device_directory.h"
#include "link/hid_device.h"
#include "link/serial_port.h"

#include <gtest/gtest.h>

namespace fwup {
namespace {

TEST(WindowsListing, SerialPortsOfEitherKindAreListed) {
    for (const PortKind kind : {PortKind::serial, PortKind::usbSerial}) {
        std::vector<PortEntry> found;
        EXPECT_TRUE(detail::listSerialDevices(kind, found));
        for (const PortEntry& port : found) {
            EXPECT_FALSE(port.portName.empty());
            EXPECT_FALSE(port.devicePath.empty());
        }
    }
}

TEST(WindowsListing, HidDevicesAreListedWithTheirReportLengths) {
    std::vector<HidDeviceEntry> found;
    ASSERT_TRUE(detail::listHidDevices(found));
    for (const HidDeviceEntry& device : found) {
        EXPECT_FALSE(device.devicePath.empty());
        EXPECT_TRUE(device.readsCarryReportId);
        EXPECT_LE(device.caps.inputReportLength, maxHidReportLength);
    }
    // No device of the instruments' usage page: the table stays empty and says so.
    DeviceDirectory directory;
    HidDevices table;
    table.setRequiredUsagePage(vendorUsagePage);
    EXPECT_EQ(table.enumerateHidDevices(directory), 0);
    EXPECT_EQ(table.hidDevicePresence(), 0);
}

} // namespace
} // namespace fwup
