#include "link/device_setup_win32.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace fwup::detail {

namespace {

// The interface's device path; empty when it cannot be read.
std::string interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& found) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &found, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return {};
    std::vector<std::uint8_t> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &found, detail, size, nullptr, nullptr)) return {};
    return std::string(detail->DevicePath,
                       strnlen(detail->DevicePath,
                               size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath)));
}

} // namespace

bool forEachInterface(const GUID& interfaceClass, const std::function<void(std::string)>& visit) {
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
        std::string path = interfacePath(set.get(), found);
        if (!path.empty()) visit(std::move(path));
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

} // namespace fwup::detail
