#pragma once

#include "link/device_identity.h"
#include "link/link_io.h"

#include <array>
#include <functional>
#include <libudev.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// What the Linux links share about devices found through libudev.
namespace fwup::udev_detail {

struct Unref {
    void operator()(udev* p) const noexcept { udev_unref(p); }
    void operator()(udev_enumerate* p) const noexcept { udev_enumerate_unref(p); }
    void operator()(udev_device* p) const noexcept { udev_device_unref(p); }
    void operator()(udev_monitor* p) const noexcept { udev_monitor_unref(p); }
};
template <typename T> using Ptr = std::unique_ptr<T, Unref>;

// The subsystems of the devices the listings show: the serial ports' and the HID devices' nodes.
// The bus watch takes an announcement about any of them as a change.
inline constexpr const char* ttySubsystem = "tty";
inline constexpr const char* hidrawSubsystem = "hidraw";
inline constexpr std::array<std::string_view, 2> listedSubsystems{ttySubsystem, hidrawSubsystem};

// Held around every use of libudev: it keeps state of its own for the whole process.
extern std::mutex libudevMutex;

// Calls `visit` with each device of `subsystem` present; false (after saying why on standard
// output) when udev could not be asked.
bool forEachDevice(const char* subsystem, const std::function<void(udev_device*)>& visit);

// The USB device a device belongs to, as it stands now: its sysfs path, ids and bus address.
// A device that is unplugged and comes back (or re-enumerates with other ids) gets another
// device number, even when its node keeps its name.
struct UsbDevice {
    std::string sysPath;
    UsbIds ids;
    std::string busNumber;
    std::string deviceNumber;
    std::string location; // the USB interface's place on the bus, as in "1-1.4:1.0"
    std::string serial;   // the USB serial number, empty where the device reports none
};
// None for a device without a USB device above it, or one without ids.
std::optional<UsbDevice> usbDeviceOf(udev_device* device);

// Who the device at `node` is: its node and, for a USB device's, its place, serial number and ids.
DeviceIdentity identityOf(const char* node, const std::optional<UsbDevice>& usb);

// Presence of a device: its node is there, and where it is a USB device's, that USB device is
// still the same one (same ids, same bus address).
LinkIo::PresenceTest devicePresence(std::string devicePath, std::optional<UsbDevice> usb);

} // namespace fwup::udev_detail
