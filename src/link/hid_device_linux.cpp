// HID devices on Linux: hidraw nodes listed through libudev; usage page and report lengths from
// the report descriptor the kernel keeps for the HID device above each node.
#include "link/hid_device.h"
#include "link/udev_linux.h"

#include <fstream>
#include <iterator>
#include <optional>

namespace fwup::detail {

namespace {

// The report descriptor of the HID device `hid` (a binary sysfs attribute, read afresh); none
// when it cannot be read or is longer than any device's can be.
std::optional<std::vector<std::uint8_t>> reportDescriptorOf(udev_device* hid) {
    const char* sysPath = udev_device_get_syspath(hid);
    if (sysPath == nullptr) return std::nullopt;
    std::ifstream in(std::string(sysPath) + "/report_descriptor", std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    char c = 0;
    while (bytes.size() <= maxHidDescriptorLength && in.get(c))
        bytes.push_back(static_cast<std::uint8_t>(c));
    if (bytes.size() > maxHidDescriptorLength || in.bad()) return std::nullopt;
    return bytes;
}

} // namespace

bool listHidDevices(std::vector<HidDeviceEntry>& found) {
    return udev_detail::forEachDevice(udev_detail::hidrawSubsystem, [&](udev_device* device) {
        const char* node = udev_device_get_devnode(device);
        const char* name = udev_device_get_sysname(device);
        udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
        if (node == nullptr || name == nullptr || hid == nullptr) return;
        const auto descriptor = reportDescriptorOf(hid);
        const auto caps = descriptor ? parseReportDescriptor(*descriptor) : std::nullopt;
        if (!caps) return;
        auto usb = udev_detail::usbDeviceOf(device);
        // hidraw hands a report over with its id only where the device numbers its reports.
        HidDeviceEntry listed{
            {name, udev_detail::identityOf(node, usb)}, *caps, caps->numberedReports};
        listed.presence = udev_detail::devicePresence(node, std::move(usb));
        found.push_back(std::move(listed));
    });
}

} // namespace fwup::detail
