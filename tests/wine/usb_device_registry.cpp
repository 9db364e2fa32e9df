// What Windows' Plug and Play manager writes for a USB virtual serial port, written into a wine
// prefix's registry, where wine's SetupAPI lists it from: the device's key under Enum\USB with its
// class (Ports), its port name and its location paths, and its USB device interface under
// Control\DeviceClasses, present while its "Linked" value is 1. Wine makes no such device itself.
//
// One program for a whole test: it reads commands from standard input, one a line, and answers
// each with one line ("ok", or "failed <error> <what>") once the registry holds the change, so its
// caller can order them against what it does on the Linux side (tests/wine/cdc_bridge.cpp):
//
//   add INSTANCE_ID PORT_NAME LOCATION_PATH    the device, its interface not present
//   linked INSTANCE_ID 0|1                     its interface absent or present
//
// e.g. "add USB\VID_1F03&PID_0A2A\DM0001 COM7 PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)". It ends
// at the end of its input.
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>
#include <windows.h>

namespace {

// GUID_DEVINTERFACE_USB_DEVICE and the Ports setup class, as the registry writes them.
const std::wstring usbDeviceInterface = L"{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const std::wstring portsClass = L"{4D36E978-E325-11CE-BFC1-08002BE10318}";
// DEVPKEY_Device_LocationPaths: its property set and number, and the value type wine stores a
// property of type DEVPROP_TYPE_STRING_LIST under.
const std::wstring locationPathsKey = L"Properties\\{a45c254e-df1c-4efd-8020-67d146a850e0}\\0025";
constexpr DWORD stringListProperty = 0xFFFF2012;

struct KeyCloser {
    void operator()(HKEY key) const noexcept { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Thrown with the system's error and what was being done.
struct Failure {
    LONG error;
    std::string what;
};

std::wstring wide(const std::string& text) {
    return std::wstring(text.begin(), text.end()); // the words are ASCII
}

Key createKey(const std::wstring& path) {
    HKEY key = nullptr;
    const LONG error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                       KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS) throw Failure{error, "create key"};
    return Key(key);
}

void setValue(HKEY key, const wchar_t* name, DWORD type, const void* data, std::size_t size) {
    const LONG error = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data),
                                      static_cast<DWORD>(size));
    if (error != ERROR_SUCCESS) throw Failure{error, "set value"};
}

void setText(HKEY key, const wchar_t* name, const std::wstring& text) {
    setValue(key, name, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

// A list of texts as the registry keeps one: each ended, and one more terminator at the end.
void setTextList(HKEY key, const wchar_t* name, DWORD type, const std::vector<std::wstring>& list) {
    std::wstring all;
    for (const std::wstring& text : list)
        all += text + L'\0';
    all += L'\0';
    setValue(key, name, type, all.c_str(), all.size() * sizeof(wchar_t));
}

void setNumber(HKEY key, const wchar_t* name, DWORD number) {
    setValue(key, name, REG_DWORD, &number, sizeof number);
}

std::wstring deviceKey(const std::wstring& instanceId) {
    return L"System\\CurrentControlSet\\Enum\\" + instanceId;
}

// The interface's key: the interface path with "#" for "\", as Windows names it.
std::wstring interfaceKey(const std::wstring& instanceId) {
    std::wstring name = L"##?#" + instanceId + L"#" + usbDeviceInterface;
    for (wchar_t& c : name)
        if (c == L'\\') c = L'#';
    return L"System\\CurrentControlSet\\Control\\DeviceClasses\\" + usbDeviceInterface + L"\\" +
           name;
}

void add(const std::wstring& instanceId, const std::wstring& portName,
         const std::wstring& locationPath) {
    // The hardware ids: the instance id without its last part, and the same with the revision.
    const std::wstring ids = instanceId.substr(0, instanceId.rfind(L'\\'));
    const Key device = createKey(deviceKey(instanceId));
    setText(device.get(), L"ClassGUID", portsClass);
    setText(device.get(), L"Class", L"Ports");
    setTextList(device.get(), L"HardwareID", REG_MULTI_SZ, {ids + L"&REV_0100", ids});
    setText(device.get(), L"FriendlyName", L"USB Serial Device (" + portName + L")");
    setText(device.get(), L"Service", L"usbser");
    setText(createKey(deviceKey(instanceId) + L"\\Device Parameters").get(), L"PortName", portName);
    setTextList(createKey(deviceKey(instanceId) + L"\\" + locationPathsKey).get(), nullptr,
                stringListProperty, {locationPath});
    const Key found = createKey(interfaceKey(instanceId));
    setText(found.get(), L"DeviceInstance", instanceId);
    setNumber(createKey(interfaceKey(instanceId) + L"\\#\\Control").get(), L"Linked", 0);
}

void setLinked(const std::wstring& instanceId, DWORD linked) {
    setNumber(createKey(interfaceKey(instanceId) + L"\\#\\Control").get(), L"Linked", linked);
}

} // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string command;
        std::string instanceId;
        std::string first;
        std::string second;
        words >> command >> instanceId >> first >> second;
        try {
            if (command == "add" && !second.empty())
                add(wide(instanceId), wide(first), wide(second));
            else if (command == "linked" && (first == "0" || first == "1"))
                setLinked(wide(instanceId), first == "1" ? 1 : 0);
            else
                throw Failure{ERROR_INVALID_PARAMETER, "unknown command: " + line};
            std::puts("ok");
        } catch (const Failure& failure) {
            std::printf("failed %ld %s\n", static_cast<long>(failure.error), failure.what.c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
