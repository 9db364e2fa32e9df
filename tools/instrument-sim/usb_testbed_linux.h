#pragma once

#include "instrument-sim/file_descriptor.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace fwup::sim {

// A machine whose USB devices are faked with umockdev: sysfs entries, and device nodes that are
// ptys whose other end the simulator holds (raw, non-blocking). A program that runs with
// umockdev's preload library and UMOCKDEV_DIR set to root() sees these devices instead of the
// machine's own: enumeration, attributes, opening the nodes, and udev's events when a device is
// plugged in or out. The owner of the testbed runs under the preload library too
// (withUmockdevPreload): umockdev looks a device up through libudev to make its events.
// Several threads may plug and unplug devices at once (one per simulated instrument).
class UsbTestbed {
public:
    // A USB device as the bus shows it. A device that is unplugged and comes back (or restarts
    // with other ids) gets a new device number.
    struct Device {
        std::string port; // its place on the bus ("1-2", "1-1.4"): the name of its sysfs folder
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
        std::uint32_t busNumber = 1;
        std::uint32_t deviceNumber = 2;
        std::string product;  // the product string ("" leaves it out)
        std::string serial{}; // the serial number string ("" leaves it out)
    };

    // None (and `error` set) when umockdev cannot make one.
    static std::unique_ptr<UsbTestbed> create(std::string& error);
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // The folder the preloaded program is to find in UMOCKDEV_DIR.
    const std::string& root() const { return root_; }

    // Plugs in `device` with a CDC serial port at /dev/<node> ("ttyACM0"); the node's far end,
    // or none (and `error` set).
    FileDescriptor plugSerial(const Device& device, const std::string& node, std::string& error);
    // Plugs in `device` with a HID interface of the given report descriptor and its node
    // /dev/<node> ("hidraw0"); the node's far end, or none. The node answers the report
    // descriptor ioctls as hidraw does; given the length a read of an input report hands over
    // (its data, and its id where the device numbers its reports), each read takes one report
    // of what the far end wrote (HidNode), else what the pty holds.
    FileDescriptor plugHid(const Device& device, const std::string& node,
                           std::span<const std::uint8_t> reportDescriptor, std::string& error,
                           std::uint32_t inputReportLength = 0);
    // Takes the device away with its nodes, as pulling its cable does, and tells the programs
    // that watch for devices (udev's "remove").
    void unplug(const Device& device);
    // Input that the far end of the device's HID node wrote and no program has read yet, in
    // bytes.
    std::size_t unreadInput(const Device& device) const;

private:
    struct State;
    explicit UsbTestbed(std::unique_ptr<State> state, std::string root);
    // With the lock held.
    FileDescriptor add(const std::string& description, const std::string& node, std::string& error);

    std::unique_ptr<State> state_;
    std::string root_;
};

} // namespace fwup::sim
