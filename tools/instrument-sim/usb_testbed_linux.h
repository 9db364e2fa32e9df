#pragma once

#include "instrument-sim/file_descriptor.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace fwup::sim {

// A machine whose USB devices are faked with umockdev: sysfs entries, and device nodes that are
// ptys whose other end the simulator holds (raw, non-blocking). A program that runs with
// umockdev's preload library and UMOCKDEV_DIR set to root() sees these devices instead of the
// machine's own: enumeration, attributes, opening the nodes.
class UsbTestbed {
public:
    // A USB device as the bus shows it. A device that is unplugged and comes back (or restarts
    // with other ids) gets a new device number.
    struct Device {
        std::string port; // its place on the bus ("1-2"): the name of its sysfs folder
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
        std::uint32_t busNumber = 1;
        std::uint32_t deviceNumber = 2;
        std::string product; // the product string ("" leaves it out)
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
    // /dev/<node> ("hidraw0"); the node's far end, or none.
    FileDescriptor plugHid(const Device& device, const std::string& node,
                           std::span<const std::uint8_t> reportDescriptor, std::string& error);
    // Takes the device away with its nodes, as pulling its cable does.
    void unplug(const Device& device);

private:
    struct State;
    explicit UsbTestbed(std::unique_ptr<State> state, std::string root);
    FileDescriptor add(const std::string& description, const std::string& node, std::string& error);

    std::unique_ptr<State> state_;
    std::string root_;
};

} // namespace fwup::sim
