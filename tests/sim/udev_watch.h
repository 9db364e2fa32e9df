#pragma once

// What a program under umockdev's preload library sees of a testbed's devices through libudev:
// the listing and the events. The testbed is the one UMOCKDEV_DIR names when they are made.
#include <libudev.h>
#include <map>
#include <poll.h>
#include <string>

namespace fwup::sim::test {

// For each tty and hidraw node, the USB device it belongs to: "<sysfs name> <serial>" ("-":
// none).
inline std::map<std::string, std::string> usbDevicesByNode() {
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

// A udev monitor of one subsystem ("hidraw", "tty"), receiving from the moment it is made.
class UdevMonitor {
public:
    explicit UdevMonitor(const char* subsystem)
        : context_(udev_new()), monitor_(udev_monitor_new_from_netlink(context_, "udev")) {
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, subsystem, nullptr);
        udev_monitor_enable_receiving(monitor_);
    }
    ~UdevMonitor() {
        udev_monitor_unref(monitor_);
        udev_unref(context_);
    }
    UdevMonitor(const UdevMonitor&) = delete;
    UdevMonitor& operator=(const UdevMonitor&) = delete;

    // "action node" of the next event; empty when none comes within `timeoutMs`.
    std::string next(int timeoutMs) {
        pollfd p{udev_monitor_get_fd(monitor_), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1 || !(p.revents & POLLIN)) return {};
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (device == nullptr) return {};
        const char* node = udev_device_get_devnode(device);
        const std::string event =
            std::string(udev_device_get_action(device)) + " " + (node ? node : "-");
        udev_device_unref(device);
        return event;
    }

private:
    udev* context_;
    udev_monitor* monitor_;
};

} // namespace fwup::sim::test
