#include "link/device_setup_win32.h"

#include "link/device_directory.h"
#include "link/device_identity.h"
#include "platform/text.h"

#include <cfgmgr32.h>
#include <cstdio>
#include <cstring>
#include <vector>

namespace fwup::detail {

namespace {

// The interface's device path and its device node; an empty path when it cannot be read.
std::string interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& found, DEVINST& node) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &found, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return {};
    std::vector<std::uint8_t> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiGetDeviceInterfaceDetailA(set, &found, detail, size, nullptr, &device)) return {};
    node = device.DevInst;
    return std::string(detail->DevicePath,
                       strnlen(detail->DevicePath,
                               size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath)));
}

std::string instanceId(DEVINST node) {
    char id[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDA(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
    return id;
}

// A device node's location paths (a list of texts); none where it has none.
std::vector<std::string> locationPaths(DEVINST node) {
    ULONG size = 0;
    ULONG type = 0;
    CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_LOCATION_PATHS, &type, nullptr, &size, 0);
    if (size == 0) return {};
    std::vector<char> buffer(size + 2, '\0');
    if (CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_LOCATION_PATHS, &type, buffer.data(), &size,
                                          0) != CR_SUCCESS)
        return {};
    std::vector<std::string> paths;
    for (const char* at = buffer.data(); *at != '\0'; at += std::strlen(at) + 1)
        paths.emplace_back(at);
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

// Where the USB device behind `node` is and what serial number it reports: up from the node
// (a HID collection, a COM port) through its parents, the first USB node's location paths (an
// interface of a composite device has its own) and the USB device's instance id.
void usbPlace(DEVINST node, InterfaceDevice& device) {
    for (int depth = 0; depth < 8; ++depth) {
        const std::string id = instanceId(node);
        if (startsWithIgnoreCase(id, "USB\\")) {
            if (device.location.empty())
                device.location = usbLocationFromLocationPaths(locationPaths(node));
            if (!isInterfaceNode(id)) {
                device.serial = usbSerialFromInstanceId(id);
                return;
            }
        }
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return;
        node = parent;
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
        DEVINST node = 0;
        device.path = interfacePath(set.get(), found, node);
        if (device.path.empty()) continue;
        usbPlace(node, device);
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
std::unique_ptr<BusWatch> watchBus() {
    return nullptr;
}

} // namespace fwup::detail
