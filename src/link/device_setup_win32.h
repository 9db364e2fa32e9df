#pragma once

// The device-setup walk the Windows links share: the present devices of one interface class,
// each by its interface path.
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
// SetupAPI's header needs the types of windows.h before it.
// clang-format off
#include <windows.h>
#include <setupapi.h>
// clang-format on

namespace fwup::detail {

struct DeviceSetCloser {
    void operator()(HDEVINFO set) const noexcept { SetupDiDestroyDeviceInfoList(set); }
};
// A device-information set, released with the owner; null for the API's "no set".
using DeviceSet = std::unique_ptr<std::remove_pointer_t<HDEVINFO>, DeviceSetCloser>;
inline DeviceSet deviceSet(HDEVINFO set) {
    return DeviceSet(set == INVALID_HANDLE_VALUE ? nullptr : set);
}

// One present interface: its path, the "PortName" of its device where that is a serial port, and
// where it belongs to a USB device, that device's place on the bus (from its location paths) and
// serial number (from its instance id); empty where Windows does not say.
struct InterfaceDevice {
    std::string path;
    std::string portName;
    std::string location;
    std::string serial;
};

// Calls `visit` with every present interface of `interfaceClass`, in the order the system lists
// them. False when the system could not be asked (said on standard error) or the walk broke off;
// interfaces whose path cannot be read are passed over.
bool forEachInterface(const GUID& interfaceClass,
                      const std::function<void(InterfaceDevice)>& visit);

// True once opening `devicePath` says that nothing is there any more: a device in use by
// another program, or one this user may not open, is still present.
bool deviceGone(const std::string& devicePath);

} // namespace fwup::detail
