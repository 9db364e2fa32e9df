// Serial ports on Linux, listed through libudev: tty devices with hardware behind them.
#include "link/serial_port.h"
#include "link/udev_linux.h"

#include <string_view>

namespace fwup::detail {

bool listSerialDevices(PortKind kind, std::vector<PortEntry>& found) {
    auto listing = udev_detail::listSubsystem("tty");
    if (!listing) return false;

    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(listing->scan.get())) {
        const udev_detail::Ptr<udev_device> device(
            udev_device_new_from_syspath(listing->context.get(), udev_list_entry_get_name(entry)));
        if (!device) continue;
        // Only ports with hardware behind them: virtual consoles and ptys have no parent.
        if (udev_device_get_parent(device.get()) == nullptr) continue;
        // The 8250 driver registers its legacy ports whether or not a UART is there; an
        // unknown UART type (0) means there is none.
        const char* type = udev_device_get_sysattr_value(device.get(), "type");
        if (type != nullptr && std::string_view(type) == "0") continue;
        const char* node = udev_device_get_devnode(device.get());
        const char* name = udev_device_get_sysname(device.get());
        if (node == nullptr || name == nullptr) continue;
        auto usb = udev_detail::usbDeviceOf(device.get());
        if (kind == PortKind::usbSerial && !usb) continue;
        PortEntry port{name, node, usb ? usb->ids : UsbIds{}, {}};
        port.presence = udev_detail::devicePresence(node, std::move(usb));
        found.push_back(std::move(port));
    }
    return true;
}

} // namespace fwup::detail
