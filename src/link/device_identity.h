#pragma once

#include "link/link_io.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fwup {

// Who a device is, as a listing finds it: the node that opens it and, for a USB device, where it
// sits on the bus, what serial number it reports and its ids. A node name can come back for
// another device and a device can come back under another node; its place on the bus and its
// serial number are what stay with it.
struct DeviceIdentity {
    std::string path; // the node that is opened: "/dev/ttyACM0", "\\.\COM5", a HID path
    std::string location =
        {};                  // the USB interface's place: bus, port chain, interface ("1-1.4:1.0")
    std::string serial = {}; // the USB serial number; empty where the device reports none
    UsbIds usb = {};         // 0 where the device is no USB device's

    friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

// The device the user names with --device: a node path, "usb:LOCATION" or "sn:SERIAL".
struct DeviceSelector {
    enum class Kind { path, location, serial };
    Kind kind = Kind::path;
    std::string value;

    friend bool operator==(const DeviceSelector&, const DeviceSelector&) = default;
};

// Reads a --device word; none, with `problem` saying why, for an empty word, a "usb:" or "sn:"
// without a value, or a word that is no device path (isDevicePath).
std::optional<DeviceSelector> parseDeviceSelector(std::string_view text, std::string& problem);

// True when `text` names a device by its path the way this system's paths look: absolute on
// Linux ("/dev/ttyUSB0"); "COMn", "\\.\..." or "\\?\..." on Windows. Each platform's serial
// port file says (serial_port_<os>.cpp).
bool isDevicePath(std::string_view text);
// How this system's device paths look, for the message of a word that is none.
std::string_view devicePathForm();
// The selector as the user would write it.
std::string selectorText(const DeviceSelector& selector);

// True when `device` is the one `selector` names (a serial number compared as it stands, a
// location and a path too).
bool selects(const DeviceSelector& selector, const DeviceIdentity& device);
// The selector that keeps naming `device`: its place on the bus where it has one (a node name
// can pass to another device), else its serial number (a USB device whose place the system does
// not tell, as wine's HID devices), else its path.
DeviceSelector selectorOf(const DeviceIdentity& device);

// True when `now` is the device that `before` was: the same place on the bus and, where both
// report one, the same serial number. Of devices the listing knows no place of, the same serial
// number where both report one, else the same path (a port given by path).
bool sameDevice(const DeviceIdentity& before, const DeviceIdentity& now);

// Which of the instruments one listing found to take: the one the selector names, or without a
// selector the only one there is. Never the first of several: several that fit leave the choice
// to the user.
struct InstrumentChoice {
    enum class Verdict { none, chosen, several };
    Verdict verdict = Verdict::none;
    std::size_t chosen = 0;           // with Verdict::chosen: its index in the listing
    std::vector<std::size_t> fitting; // with Verdict::several: the indices of those that fit
};
InstrumentChoice chooseInstrument(std::span<const DeviceIdentity> found,
                                  const std::optional<DeviceSelector>& selector);

// Windows' names for a device's place and serial number, read into ours:
// - the first of its location paths that runs through USB hubs, e.g.
//   "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(4)#USBMI(2)": root hub, port chain and interface,
//   as "0-1.4:2" ("0-1.4" for a device that is no interface of a composite one); empty when
//   no path names a USB port;
// - the last part of a USB device's instance id, "USB\VID_1F03&PID_0A2B\A1B2C3", when it is a
//   serial number: Windows makes up a part with "&" in it for a device that reports none.
std::string usbLocationFromLocationPaths(std::span<const std::string> locationPaths);
std::string usbSerialFromInstanceId(std::string_view instanceId);

} // namespace fwup
