#include "instrument-sim/usb_testbed_linux.h"

#include "instrument-sim/device_end.h"
#include "instrument-sim/hid_node_linux.h"

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>
#include <vector>

namespace fwup::sim {

struct UsbTestbed::State {
    // Held around everything below and every call into umockdev's testbed, which is not made
    // for several threads. umockdev's worker thread never takes it (the HID nodes' handlers
    // have their own lock), so an unplug may hold it while a HID node waits for that worker.
    std::mutex mutex;
    UMockdevTestbed* testbed = nullptr;
    // umockdev makes a node (a pty) once per name and keeps it for the testbed's life: a device
    // that comes back under a name seen before gets the same pty again, linked anew.
    struct Node {
        std::string pty;    // the pty the node links to
        FileDescriptor end; // its far end
    };
    std::map<std::string, Node> nodes; // by "/dev/..." name
    // What each plugged device has put on the machine, by the device's port.
    struct Plugged {
        std::vector<std::string> entries; // sysfs paths, deepest first
        std::string node;                 // "/dev/ttyACM0"
        std::unique_ptr<HidNode> hidNode; // a HID device's node, served as hidraw serves it
    };
    std::map<std::string, Plugged> plugged;
    // The nodes of HID devices that went, still answering the programs that hold them open that
    // the device is gone, by "/dev/..." name until a device comes under it again.
    std::map<std::string, std::unique_ptr<HidNode>> unpluggedHid;
};

namespace {

std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// The PCI address of the USB host controller the devices hang off.
const std::string hostController = "0000:00:14.0";

std::string usbEntry(const UsbTestbed::Device& d) {
    std::string text =
        "P: /devices/pci0000:00/" + hostController + "/usb" + std::to_string(d.busNumber) + "/" +
        d.port + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + hex4(d.vendorId) +
        "\nA: idProduct=" + hex4(d.productId) + "\nA: busnum=" + std::to_string(d.busNumber) +
        "\nA: devnum=" + std::to_string(d.deviceNumber) + "\n";
    if (!d.product.empty()) text += "A: product=" + d.product + "\n";
    if (!d.serial.empty()) text += "A: serial=" + d.serial + "\n";
    return text + "\n";
}

std::string usbPath(const UsbTestbed::Device& d) {
    return "/sys/devices/pci0000:00/" + hostController + "/usb" + std::to_string(d.busNumber) +
           "/" + d.port;
}

// The node's far end as the simulator wants it: raw bytes both ways (the pty's line settings
// are the node's), not blocking.
FileDescriptor farEnd(int fd) {
    if (fd < 0) return FileDescriptor();
    FileDescriptor own(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!own) return own;
    termios settings{};
    if (::tcgetattr(own.get(), &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(own.get(), TCSANOW, &settings);
    }
    ::fcntl(own.get(), F_SETFL, ::fcntl(own.get(), F_GETFL) | O_NONBLOCK);
    return own;
}

} // namespace

std::unique_ptr<UsbTestbed> UsbTestbed::create(std::string& error) {
    auto state = std::make_unique<State>();
    state->testbed = umockdev_testbed_new();
    if (state->testbed == nullptr) {
        error = "umockdev cannot make a testbed";
        return nullptr;
    }
    gchar* root = umockdev_testbed_get_root_dir(state->testbed);
    std::string rootDir = root ? root : "";
    g_free(root);
    return std::unique_ptr<UsbTestbed>(new UsbTestbed(std::move(state), std::move(rootDir)));
}

UsbTestbed::UsbTestbed(std::unique_ptr<State> state, std::string root)
    : state_(std::move(state)), root_(std::move(root)) {}

UsbTestbed::~UsbTestbed() {
    state_->plugged.clear(); // HID nodes detach from the testbed
    state_->unpluggedHid.clear();
    if (state_->testbed) g_object_unref(state_->testbed);
}

FileDescriptor UsbTestbed::add(const std::string& description, const std::string& node,
                               std::string& error) {
    const std::string devName = "/dev/" + node;
    const std::string link = root_ + devName;
    const auto known = state_->nodes.find(devName);
    // A node seen before is not made again (umockdev would refuse): the entries name it, and
    // its link comes back, before the entries do, so that a program that finds the device
    // finds its node too.
    const std::string entries =
        known == state_->nodes.end()
            ? description
            : description.substr(0, description.rfind("N: " + node + "\n")) +
                  description.substr(description.rfind("N: " + node + "\n") + node.size() + 4);
    if (known != state_->nodes.end()) {
        // What a program wrote to the node while its device was away is not for the device that
        // comes back.
        discardInput(known->second.end.get());
        if (::symlink(known->second.pty.c_str(), link.c_str()) != 0) {
            error = "cannot link " + link + " again";
            return FileDescriptor();
        }
    }
    GError* problem = nullptr;
    if (!umockdev_testbed_add_from_string(state_->testbed, entries.c_str(), &problem)) {
        error = problem ? problem->message : "umockdev refused the device";
        if (problem) g_error_free(problem);
        return FileDescriptor();
    }
    if (known != state_->nodes.end()) {
        FileDescriptor again(::fcntl(known->second.end.get(), F_DUPFD_CLOEXEC, 3));
        if (!again) error = "no far end for " + devName;
        return again;
    }
    FileDescriptor end = farEnd(umockdev_testbed_get_dev_fd(state_->testbed, devName.c_str()));
    char pty[256] = {};
    const ssize_t n = ::readlink(link.c_str(), pty, sizeof pty - 1);
    if (!end || n <= 0) {
        error = "no far end for " + devName;
        return FileDescriptor();
    }
    FileDescriptor kept(::fcntl(end.get(), F_DUPFD_CLOEXEC, 3));
    state_->nodes[devName] = {std::string(pty, static_cast<std::size_t>(n)), std::move(kept)};
    return end;
}

FileDescriptor UsbTestbed::plugSerial(const Device& device, const std::string& node,
                                      std::string& error) {
    const std::lock_guard lock(state_->mutex);
    const std::string tty = usbPath(device) + "/" + device.port + ":1.0/tty/" + node;
    const std::string description = usbEntry(device) + "P: " + tty.substr(4) + "\nN: " + node +
                                    "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + node + "\n";
    FileDescriptor end = add(description, node, error);
    if (end) state_->plugged[device.port] = {{tty, usbPath(device)}, "/dev/" + node, nullptr};
    return end;
}

FileDescriptor UsbTestbed::plugHid(const Device& device, const std::string& node,
                                   std::span<const std::uint8_t> reportDescriptor,
                                   std::string& error, std::uint32_t inputReportLength) {
    const std::lock_guard lock(state_->mutex);
    char hidName[32];
    std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", device.vendorId, device.productId,
                  device.deviceNumber);
    char hidId[40];
    std::snprintf(hidId, sizeof hidId, "0003:%08X:%08X", device.vendorId, device.productId);
    const std::string hid = usbPath(device) + "/" + device.port + ":1.0/" + hidName;
    const std::string raw = hid + "/hidraw/" + node;
    // The HID device's ids, name and place as the kernel's HID core states them: what programs
    // that read no USB attributes (wine's HID bus) know the device by.
    const std::string hidProperties = "E: HID_ID=" + std::string(hidId) +
                                      "\nE: HID_NAME=" + device.product + "\nE: HID_PHYS=usb-" +
                                      hostController + "-" +
                                      device.port.substr(device.port.find('-') + 1) + "/input0\n";
    const std::string description = usbEntry(device) + "P: " + hid.substr(4) +
                                    "\nE: SUBSYSTEM=hid\n" + hidProperties +
                                    "\nP: " + raw.substr(4) + "\nN: " + node +
                                    "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + node + "\n";
    FileDescriptor end = add(description, node, error);
    if (!end) return end;
    std::vector<guint8> bytes(reportDescriptor.begin(), reportDescriptor.end()); // API is not const
    umockdev_testbed_set_attribute_binary(state_->testbed, hid.c_str(), "report_descriptor",
                                          bytes.data(), static_cast<gssize>(bytes.size()));
    const std::string devName = "/dev/" + node;
    state_->unpluggedHid.erase(devName);
    auto hidNode = HidNode::attach(state_->testbed, devName, root_ + devName, reportDescriptor,
                                   inputReportLength, error);
    if (!hidNode) return FileDescriptor();
    // umockdev announced the node as it added it, before its report descriptor and its handler
    // were there (a kernel announces a hidraw node ready): a program that looked then passed the
    // device over, so it is told to look again.
    umockdev_testbed_uevent(state_->testbed, raw.c_str(), "change");
    state_->plugged[device.port] = {{raw, hid, usbPath(device)}, devName, std::move(hidNode)};
    return end;
}

void UsbTestbed::unplug(const Device& device) {
    const std::lock_guard lock(state_->mutex);
    const auto it = state_->plugged.find(device.port);
    if (it == state_->plugged.end()) return;
    // umockdev announces a device it adds, not one it removes. Children first; each event is
    // made from the device's entries, so it goes out while they are still there.
    for (const std::string& path : it->second.entries)
        umockdev_testbed_uevent(state_->testbed, path.c_str(), "remove");
    if (it->second.hidNode) {
        it->second.hidNode->unplug();
        state_->unpluggedHid[it->second.node] = std::move(it->second.hidNode);
    }
    for (const std::string& path : it->second.entries)
        umockdev_testbed_remove_device(state_->testbed, path.c_str());
    // The node goes with the device (umockdev would leave it).
    ::unlink((root_ + it->second.node).c_str());
    state_->plugged.erase(it);
}

std::size_t UsbTestbed::unreadInput(const Device& device) const {
    const std::lock_guard lock(state_->mutex);
    const auto it = state_->plugged.find(device.port);
    return it == state_->plugged.end() || !it->second.hidNode ? 0
                                                              : it->second.hidNode->unreadBytes();
}

} // namespace fwup::sim
