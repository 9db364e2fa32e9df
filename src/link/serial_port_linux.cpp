// Serial ports on Linux, listed through libudev: tty devices with hardware behind them.
#include "link/serial_port.h"
#include "link/udev_linux.h"

#include <string_view>

namespace fwup::detail {

bool listSerialDevices(PortKind kind, std::vector<ListedDevice>& found) {
    return udev_detail::forEachDevice(udev_detail::ttySubsystem, [&](udev_device* device) {
        // Only ports with hardware behind them: virtual consoles and ptys have no parent.
        if (udev_device_get_parent(device) == nullptr) return;
        // The 8250 driver registers its legacy ports whether or not a UART is there; an
        // unknown UART type (0) means there is none.
        const char* type = udev_device_get_sysattr_value(device, "type");
        if (type != nullptr && std::string_view(type) == "0") return;
        const char* node = udev_device_get_devnode(device);
        const char* name = udev_device_get_sysname(device);
        if (node == nullptr || name == nullptr) return;
        auto usb = udev_detail::usbDeviceOf(device);
        if (kind == PortKind::usbSerial && !usb) return;
        ListedDevice port{name, udev_detail::identityOf(node, usb)};
        port.presence = udev_detail::devicePresence(node, std::move(usb));
        found.push_back(std::move(port));
    });
}

} // namespace fwup::detail
