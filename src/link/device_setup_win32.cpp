#include "link/device_setup_win32.h"

#include "link/device_directory.h"
#include "link/device_identity.h"
#include "platform/text.h"

#include <algorithm>
#include <cfgmgr32.h>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <devpropdef.h>
#include <vector>

namespace fwup::detail {

namespace {

// DEVPKEY_Device_LocationPaths: where the device sits, as a list of texts.
constexpr DEVPROPKEY locationPathsKey{
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 37};

struct KeyCloser {
    void operator()(HKEY key) const noexcept { RegCloseKey(key); }
};
using RegistryKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// The interface's device path, and its device in `device`; an empty path when it cannot be read.
std::string interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& found, SP_DEVINFO_DATA& device) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &found, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return {};
    std::vector<std::uint8_t> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    device.cbSize = sizeof device;
    if (!SetupDiGetDeviceInterfaceDetailA(set, &found, detail, size, nullptr, &device)) return {};
    return std::string(detail->DevicePath,
                       strnlen(detail->DevicePath,
                               size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath)));
}

// The "PortName" in the device's own registry key (a serial port's COM name); empty when it has
// none.
std::string portName(HDEVINFO set, SP_DEVINFO_DATA& device) {
    const RegistryKey key(
        SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE));
    if (!key || key.get() == INVALID_HANDLE_VALUE) return {};
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key.get(), "PortName", nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ || size == 0)
        return {};
    std::vector<char> value(size, '\0');
    if (RegQueryValueExA(key.get(), "PortName", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS)
        return {};
    // A registry string need not end in a terminator.
    return std::string(value.data(),
                       strnlen(value.data(), std::min<std::size_t>(size, value.size())));
}

std::string instanceId(DEVINST node) {
    char id[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDA(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
    return id;
}

// A device's location paths; none where it has none. They name buses, hubs and ports in ASCII:
// any other character is kept as "?", which no part of a USB location is.
std::vector<std::string> locationPaths(HDEVINFO set, SP_DEVINFO_DATA& device) {
    DEVPROPTYPE type = 0;
    DWORD size = 0;
    SetupDiGetDevicePropertyW(set, &device, &locationPathsKey, &type, nullptr, 0, &size, 0);
    if (size == 0) return {};
    // Two terminators more than asked for: a list that the system ends short is ended all the
    // same.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    if (!SetupDiGetDevicePropertyW(set, &device, &locationPathsKey, &type,
                                   reinterpret_cast<BYTE*>(buffer.data()), size, &size, 0) ||
        type != DEVPROP_TYPE_STRING_LIST)
        return {};
    std::vector<std::string> paths;
    for (const wchar_t* at = buffer.data(); *at != L'\0'; at += std::wcslen(at) + 1) {
        std::string path;
        for (const wchar_t* c = at; *c != L'\0'; ++c)
            path += *c > 0x20 && *c < 0x7F ? static_cast<char>(*c) : '?';
        paths.push_back(std::move(path));
    }
    return paths;
}

// True for the instance id of one interface of a composite USB device, as in
// "USB\VID_1F03&PID_0B01&MI_00\7&2A1B3C4D&0&0000".
bool isInterfaceNode(std::string_view id) {
    constexpr std::string_view mark = "&MI_";
    for (std::size_t at = 0; at + mark.size() <= id.size(); ++at)
        if (startsWithIgnoreCase(id.substr(at), mark)) return true;
    return false;
}

// Where the USB device behind `device` (of `set`) is and what serial number it reports: up from
// the device (a HID collection, a COM port) through its parents, the first USB node's location
// paths (an interface of a composite device has its own) and the USB device's instance id.
// Windows answers for the parents; wine knows no parents, so there only a device that is a USB
// node itself has a place.
void usbPlace(HDEVINFO set, SP_DEVINFO_DATA device, InterfaceDevice& found) {
    DeviceSet parents; // the parents, opened by their instance ids
    for (int depth = 0; depth < 8; ++depth) {
        const std::string id = instanceId(device.DevInst);
        if (startsWithIgnoreCase(id, "USB\\")) {
            if (found.location.empty())
                found.location = usbLocationFromLocationPaths(locationPaths(set, device));
            if (!isInterfaceNode(id)) {
                found.serial = usbSerialFromInstanceId(id);
                return;
            }
        }
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, device.DevInst, 0) != CR_SUCCESS) return;
        if (!parents) parents = deviceSet(SetupDiCreateDeviceInfoList(nullptr, nullptr));
        SP_DEVINFO_DATA up{};
        up.cbSize = sizeof up;
        if (!parents ||
            !SetupDiOpenDeviceInfoA(parents.get(), instanceId(parent).c_str(), nullptr, 0, &up))
            return;
        set = parents.get();
        device = up;
    }
}

} // namespace

bool forEachInterface(const GUID& interfaceClass,
                      const std::function<void(InterfaceDevice)>& visit) {
    const DeviceSet set = deviceSet(SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr,
                                                         DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set) {
        // Standard error: standard output carries what scripts read (--json, --list).
        std::fprintf(stderr, "SetupDiGetClassDevs failed, err=%d\n",
                     static_cast<int>(GetLastError()));
        return false;
    }
    for (DWORD member = 0;; ++member) {
        SP_DEVICE_INTERFACE_DATA found{};
        found.cbSize = sizeof found;
        if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &interfaceClass, member, &found))
            return GetLastError() == ERROR_NO_MORE_ITEMS;
        InterfaceDevice device;
        SP_DEVINFO_DATA node{};
        device.path = interfacePath(set.get(), found, node);
        if (device.path.empty()) continue;
        device.portName = portName(set.get(), node);
        usbPlace(set.get(), node, device);
        visit(std::move(device));
    }
}

bool deviceGone(const std::string& devicePath) {
    const HANDLE probe = CreateFileA(devicePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return false;
    }
    return GetLastError() == ERROR_FILE_NOT_FOUND;
}

// Windows announces devices only to windows and services that register for them; the directory
// polls its listings instead.
std::unique_ptr<BusWatch> watchBus(std::function<void()>) {
    return nullptr;
}

} // namespace fwup::detail
