#include "link/udev_linux.h"

#include "link/device_directory.h"
#include "link/link_io_posix.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fwup::udev_detail {

// libudev keeps state of its own for the whole process (it seeds its hash tables on first use,
// without a lock), so two threads using it at once would race in it: every use of libudev in
// this program holds this lock.
std::mutex libudevMutex;

namespace {

std::nullopt_t listingFailed(int error) {
    // Standard error: standard output carries what scripts read (--json, --list).
    std::fprintf(stderr, "udev enumeration failed, err=%d\n", error);
    return std::nullopt;
}

std::optional<std::uint16_t> hexId(const char* text) {
    if (text == nullptr) return std::nullopt;
    const std::string_view s(text);
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    if (error != std::errc() || end == s.data()) return std::nullopt;
    return value;
}

// A sysfs attribute's first line, read afresh (udev would answer from its cache).
std::optional<std::string> readAttribute(const std::string& sysPath, const char* name) {
    std::ifstream in(sysPath + "/" + name);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

// The place of the USB interface `device` belongs to: the interface's name ("1-1.4:1.0", bus,
// port chain, configuration and interface), which stays when the device re-enumerates or comes
// back in the same socket. Where the interface is no device of its own, the part of the device's
// path right below the USB device names it all the same.
std::string interfaceLocation(udev_device* device, const std::string& usbSysPath) {
    if (udev_device* interface =
            udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface"))
        if (const char* name = udev_device_get_sysname(interface)) return name;
    const char* path = udev_device_get_syspath(device);
    const std::string_view below = path ? std::string_view(path) : std::string_view();
    if (!below.starts_with(usbSysPath + "/")) return {};
    const std::string_view rest = below.substr(usbSysPath.size() + 1);
    return std::string(rest.substr(0, rest.find('/')));
}

bool nodePresent(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// The devices of one subsystem, scanned; none (after saying why on standard error) when udev
// could not be asked.
struct Listing {
    Ptr<udev> context;
    Ptr<udev_enumerate> scan;
};
std::optional<Listing> listSubsystem(const char* subsystem) {
    Listing listing{Ptr<udev>(udev_new()), nullptr};
    if (!listing.context) return listingFailed(errno);
    listing.scan.reset(udev_enumerate_new(listing.context.get()));
    if (!listing.scan) return listingFailed(errno);
    if (const int rc = udev_enumerate_add_match_subsystem(listing.scan.get(), subsystem); rc < 0)
        return listingFailed(-rc);
    if (const int rc = udev_enumerate_scan_devices(listing.scan.get()); rc < 0)
        return listingFailed(-rc);
    return listing;
}

} // namespace

bool forEachDevice(const char* subsystem, const std::function<void(udev_device*)>& visit) {
    std::lock_guard lock(libudevMutex);
    auto listing = listSubsystem(subsystem);
    if (!listing) return false;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(listing->scan.get())) {
        const Ptr<udev_device> device(
            udev_device_new_from_syspath(listing->context.get(), udev_list_entry_get_name(entry)));
        if (device) visit(device.get());
    }
    return true;
}

std::optional<UsbDevice> usbDeviceOf(udev_device* device) {
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (usb == nullptr) return std::nullopt;
    const auto vendor = hexId(udev_device_get_sysattr_value(usb, "idVendor"));
    const auto product = hexId(udev_device_get_sysattr_value(usb, "idProduct"));
    const char* path = udev_device_get_syspath(usb);
    if (!vendor || !product || path == nullptr) return std::nullopt;
    UsbDevice found{path, UsbIds{*vendor, *product}, {}, {}, {}, {}};
    found.busNumber = readAttribute(found.sysPath, "busnum").value_or("");
    found.deviceNumber = readAttribute(found.sysPath, "devnum").value_or("");
    found.serial = readAttribute(found.sysPath, "serial").value_or("");
    found.location = interfaceLocation(device, found.sysPath);
    return found;
}

DeviceIdentity identityOf(const char* node, const std::optional<UsbDevice>& usb) {
    if (!usb) return {node, {}, {}, {}};
    return {node, usb->location, usb->serial, usb->ids};
}

LinkIo::PresenceTest devicePresence(std::string devicePath, std::optional<UsbDevice> usb) {
    return [devicePath = std::move(devicePath), usb = std::move(usb)] {
        if (!nodePresent(devicePath)) return false;
        if (!usb) return true;
        const auto vendor = readAttribute(usb->sysPath, "idVendor");
        const auto product = readAttribute(usb->sysPath, "idProduct");
        if (!vendor || !product) return false; // the USB device has gone
        return hexId(vendor->c_str()) == usb->ids.vendorId &&
               hexId(product->c_str()) == usb->ids.productId &&
               readAttribute(usb->sysPath, "busnum").value_or("") == usb->busNumber &&
               readAttribute(usb->sysPath, "devnum").value_or("") == usb->deviceNumber;
    };
}

} // namespace fwup::udev_detail

namespace fwup::detail {

namespace {

// udev's announcements, as its daemon sends them once it has dealt with a device (its node is
// there and has its rights by then). A thread of its own takes each one as it comes: a sender
// whose announcements are not taken may find the socket full (umockdev's testbed then fails
// its sends), and what a listing needs to know is only whether anything came.
class UdevWatch final : public BusWatch {
public:
    UdevWatch(udev_detail::Ptr<udev> context, udev_detail::Ptr<udev_monitor> monitor, UniqueFd stop,
              std::function<void()> announced)
        : context_(std::move(context)), monitor_(std::move(monitor)), stop_(std::move(stop)),
          announced_(std::move(announced)), thread_([this] { run(); }) {}
    ~UdevWatch() override {
        const std::uint64_t one = 1;
        (void)!::write(stop_.get(), &one, sizeof one);
        thread_.join();
        std::lock_guard lock(udev_detail::libudevMutex);
        monitor_.reset();
        context_.reset();
    }

    bool changed() override { return changed_.exchange(false) || deaf_.load(); }

private:
    void run() {
        int monitorFd = -1;
        {
            std::lock_guard lock(udev_detail::libudevMutex);
            monitorFd = udev_monitor_get_fd(monitor_.get());
        }
        pollfd waiting[2] = {{monitorFd, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(waiting, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (waiting[1].revents != 0) return;
            if ((waiting[0].revents & (POLLNVAL | POLLHUP)) != 0) break;
            if (waiting[0].revents == 0) continue;
            bool relevant = false;
            {
                std::lock_guard lock(udev_detail::libudevMutex);
                const udev_detail::Ptr<udev_device> device(
                    udev_monitor_receive_device(monitor_.get()));
                // One that cannot be read (the socket's buffer ran over) may have been any change.
                const char* subsystem = device ? udev_device_get_subsystem(device.get()) : nullptr;
                relevant =
                    !device || subsystem == nullptr ||
                    std::find(udev_detail::listedSubsystems.begin(),
                              udev_detail::listedSubsystems.end(),
                              std::string_view(subsystem)) != udev_detail::listedSubsystems.end();
            }
            if (relevant) {
                changed_.store(true);
                announced_();
            }
        }
        // Nothing more will be heard: every listing is to be made afresh.
        deaf_.store(true);
        announced_();
    }

    udev_detail::Ptr<udev> context_;
    udev_detail::Ptr<udev_monitor> monitor_;
    UniqueFd stop_; // an eventfd written to end the thread
    std::function<void()> announced_;
    std::atomic<bool> changed_{false};
    std::atomic<bool> deaf_{false};
    std::thread thread_;
};

} // namespace

std::unique_ptr<BusWatch> watchBus(std::function<void()> announced) {
    UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    if (!stop) return nullptr;
    std::lock_guard lock(udev_detail::libudevMutex);
    udev_detail::Ptr<udev> context(udev_new());
    if (!context) return nullptr;
    udev_detail::Ptr<udev_monitor> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
    if (!monitor || udev_monitor_enable_receiving(monitor.get()) < 0) return nullptr;
    return std::make_unique<UdevWatch>(std::move(context), std::move(monitor), std::move(stop),
                                       std::move(announced));
}

} // namespace fwup::detail
