#include "link/serial_port.h"

#include <cerrno>
#include <cstdio>
#include <libudev.h>
#include <memory>
#include <string_view>

namespace fwup::detail {

namespace {

struct UdevUnref {
    void operator()(udev* p) const noexcept { udev_unref(p); }
    void operator()(udev_enumerate* p) const noexcept { udev_enumerate_unref(p); }
    void operator()(udev_device* p) const noexcept { udev_device_unref(p); }
};
template <typename T> using UdevPtr = std::unique_ptr<T, UdevUnref>;

bool listingFailed(int error) {
    std::printf("udev enumeration failed, err=%d\n", error);
    std::fflush(stdout);
    return false;
}

} // namespace

bool listSerialDevices(std::vector<PortEntry>& found) {
    const UdevPtr<udev> context(udev_new());
    if (!context) return listingFailed(errno);
    const UdevPtr<udev_enumerate> listing(udev_enumerate_new(context.get()));
    if (!listing) return listingFailed(errno);
    if (const int rc = udev_enumerate_add_match_subsystem(listing.get(), "tty"); rc < 0)
        return listingFailed(-rc);
    if (const int rc = udev_enumerate_scan_devices(listing.get()); rc < 0)
        return listingFailed(-rc);

    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(listing.get())) {
        const UdevPtr<udev_device> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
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
        found.push_back({name, node});
    }
    return true;
}

} // namespace fwup::detail
