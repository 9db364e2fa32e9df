/*
 * Reads the --device selector (usb:PLACE, sn:SERIAL or a device path), matches it against the
 * devices found, and tells whether a device seen twice is the same one. A USB place is built from
 * location paths whose parts read USBROOT(n), USB(n) and USBMI(n). A serial number is taken from
 * the last segment of an instance ID. chooseInstrument applies a selector, or none, to the found
 * list and reports a single fit as chosen.
 */
#include "link/device_identity.h"

#include "platform/text.h"

#include <cctype>

namespace fwup {

namespace {

constexpr std::string_view locationPrefix = "usb:";
constexpr std::string_view serialPrefix = "sn:";

// The number in "NAME(n)" at the front of `part`, for the given NAME; none otherwise.
std::optional<std::string> numberIn(std::string_view part, std::string_view name) {
    // At least one character must sit between the parentheses: "USB(2)" passes and "USB()" does
    // not. "USBROOT(0)" never matches the name USB, because its fourth character is not '('.
    if (!startsWithIgnoreCase(part, name) || part.size() < name.size() + 3 ||
        part[name.size()] != '(' || part.back() != ')')
        return std::nullopt;
    const std::string_view number = part.substr(name.size() + 1, part.size() - name.size() - 2);
    for (char c : number)
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
    return std::string(number);
}

// One location path as "root-port.port[:interface]", empty when it runs through no USB port.
std::string usbLocationOf(std::string_view path) {
    std::string root;
    std::string ports;
    std::string interfaceNumber;
    while (!path.empty()) {
        const std::size_t cut = path.find('#');
        const std::string_view part = path.substr(0, cut);
        if (const auto n = numberIn(part, "USBROOT")) {
            root = *n;
            // A later root starts over, so only the ports after the last USBROOT count.
            ports.clear();
        } else if (const auto port = numberIn(part, "USB")) {
            if (!ports.empty()) ports += '.';
            ports += *port;
        } else if (const auto mi = numberIn(part, "USBMI")) {
            interfaceNumber = *mi;
        }
        if (cut == std::string_view::npos) break;
        path.remove_prefix(cut + 1);
    }
    // Example: "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(1)#USBMI(3)" gives root 0, ports 2.1
    // and interface 3, hence "0-2.1:3". A path with no USB port gives an empty string.
    if (root.empty() || ports.empty()) return {};
    std::string location = root + "-" + ports;
    if (!interfaceNumber.empty()) location += ":" + interfaceNumber;
    return location;
}

} // namespace

std::optional<DeviceSelector> parseDeviceSelector(std::string_view text, std::string& problem) {
    const auto valued = [&](std::string_view prefix, DeviceSelector::Kind kind,
                            const char* what) -> std::optional<DeviceSelector> {
        const std::string_view value = text.substr(prefix.size());
        if (value.empty()) {
            problem = "--device " + std::string(prefix) + " names no " + what;
            return std::nullopt;
        }
        return DeviceSelector{kind, std::string(value)};
    };
    // Prefixes match in any case, so "USB:1-2" is a location; the value keeps its own case.
    if (startsWithIgnoreCase(text, locationPrefix))
        return valued(locationPrefix, DeviceSelector::Kind::location, "USB location");
    if (startsWithIgnoreCase(text, serialPrefix))
        return valued(serialPrefix, DeviceSelector::Kind::serial, "serial number");
    if (text.empty()) {
        problem = "--device names no device";
        return std::nullopt;
    }
    if (!isDevicePath(text)) {
        problem = "--device takes usb:PLACE, sn:SERIAL or a device path (" +
                  std::string(devicePathForm()) + "), not \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    return DeviceSelector{DeviceSelector::Kind::path, std::string(text)};
}

std::string selectorText(const DeviceSelector& selector) {
    switch (selector.kind) {
    case DeviceSelector::Kind::location:
        return std::string(locationPrefix) + selector.value;
    case DeviceSelector::Kind::serial:
        return std::string(serialPrefix) + selector.value;
    default:
        return selector.value;
    }
}

bool selects(const DeviceSelector& selector, const DeviceIdentity& device) {
    switch (selector.kind) {
    // A "1-2" selector also picks "1-2:1.0" but not "1-20", because the character after the match
    // must be ':'. A location that starts with the value and is not equal to it is longer, so the
    // index stays in range.
    case DeviceSelector::Kind::location:
        // The device's place ("1-2") names each of its interfaces ("1-2:1.0") too.
        return !device.location.empty() && (device.location == selector.value ||
                                            (device.location.starts_with(selector.value) &&
                                             device.location[selector.value.size()] == ':'));
    case DeviceSelector::Kind::serial:
        return !device.serial.empty() && device.serial == selector.value;
    default:
        return device.path == selector.value;
    }
}

DeviceSelector selectorOf(const DeviceIdentity& device) {
    // Prefers the place, then the serial number, then the path.
    if (!device.location.empty()) return {DeviceSelector::Kind::location, device.location};
    if (!device.serial.empty()) return {DeviceSelector::Kind::serial, device.serial};
    return {DeviceSelector::Kind::path, device.path};
}

bool sameDevice(const DeviceIdentity& before, const DeviceIdentity& now) {
    if (before.location.empty() || now.location.empty()) {
        // A place on one side only means a different device.
        if (!before.location.empty() || !now.location.empty()) return false;
        // No place (wine's HID devices): the serial number where both report one, else the node.
        if (!before.serial.empty() && !now.serial.empty()) return before.serial == now.serial;
        return before.path == now.path;
    }
    if (before.location != now.location) return false;
    // With the same place, the devices differ only when both serial numbers are present and
    // unequal.
    return before.serial.empty() || now.serial.empty() || before.serial == now.serial;
}

InstrumentChoice chooseInstrument(std::span<const DeviceIdentity> found,
                                  const std::optional<DeviceSelector>& selector) {
    InstrumentChoice choice;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (!selector || selects(*selector, found[i])) choice.fitting.push_back(i);
    // One fit becomes chosen and fitting is emptied, and several fits keep their indices for the
    // caller. No fit leaves the verdict at its default with fitting empty.
    if (choice.fitting.size() == 1) {
        choice.verdict = InstrumentChoice::Verdict::chosen;
        choice.chosen = choice.fitting.front();
        choice.fitting.clear();
    } else if (choice.fitting.size() > 1) {
        choice.verdict = InstrumentChoice::Verdict::several;
    }
    return choice;
}

std::string usbLocationFromLocationPaths(std::span<const std::string> locationPaths) {
    for (const std::string& path : locationPaths)
        if (std::string location = usbLocationOf(path); !location.empty()) return location;
    return {};
}

std::string usbSerialFromInstanceId(std::string_view instanceId) {
    const std::size_t cut = instanceId.rfind('\\');
    if (cut == std::string_view::npos) return {};
    const std::string_view last = instanceId.substr(cut + 1);
    // Example: "A\B\12AB" gives "12AB". A last segment holding '&', such as "5&2&0", or a string
    // with no backslash, gives an empty serial.
    if (last.empty() || last.find('&') != std::string_view::npos) return {};
    return std::string(last);
}

} // namespace fwup
