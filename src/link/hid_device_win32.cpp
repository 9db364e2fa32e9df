// HID devices on Windows: listed through SetupAPI's HID interface class; usage page, report
// lengths and USB ids come from "hid.dll", which is loaded at the first listing and looked up by
// name, never linked at build time.
#include "link/device_setup_win32.h"
#include "link/hid_device.h"
#include "link/link_io_win32.h"
#include "link/serial_port.h"

#include <cstdio>
#include <hidsdi.h>
#include <mutex>
#include <optional>
#include <string>

namespace fwup::detail {

namespace {

// HIDP_STATUS_SUCCESS: what HidP_GetCaps answers when it could read the capabilities.
constexpr NTSTATUS hidpSuccess = 0x00110000;

// The services of "hid.dll"; a service the library lacks stays null.
struct HidServices {
    using GetHidGuid = void(WINAPI*)(GUID*);
    using GetAttributes = BOOLEAN(WINAPI*)(HANDLE, HIDD_ATTRIBUTES*);
    using GetPreparsedData = BOOLEAN(WINAPI*)(HANDLE, PHIDP_PREPARSED_DATA*);
    using FreePreparsedData = BOOLEAN(WINAPI*)(PHIDP_PREPARSED_DATA);
    using GetCaps = NTSTATUS(WINAPI*)(PHIDP_PREPARSED_DATA, HIDP_CAPS*);

    GetHidGuid getHidGuid = nullptr;
    GetAttributes getAttributes = nullptr;
    GetPreparsedData getPreparsedData = nullptr;
    FreePreparsedData freePreparsedData = nullptr;
    GetCaps getCaps = nullptr;

    bool complete() const {
        return getHidGuid && getAttributes && getPreparsedData && freePreparsedData && getCaps;
    }
};

template <class Function> Function service(HMODULE library, const char* name) {
    // GetProcAddress hands every service out as one generic function pointer type.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// Loaded once, kept for the life of the program.
const HidServices& hidServices() {
    static HidServices services;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        const HMODULE library = LoadLibraryA("hid.dll");
        if (library == nullptr) return;
        services.getHidGuid = service<HidServices::GetHidGuid>(library, "HidD_GetHidGuid");
        services.getAttributes = service<HidServices::GetAttributes>(library, "HidD_GetAttributes");
        services.getPreparsedData =
            service<HidServices::GetPreparsedData>(library, "HidD_GetPreparsedData");
        services.freePreparsedData =
            service<HidServices::FreePreparsedData>(library, "HidD_FreePreparsedData");
        services.getCaps = service<HidServices::GetCaps>(library, "HidP_GetCaps");
    });
    return services;
}

// What the device at `path` says of itself; none when it cannot be asked. The device is opened
// without access rights: asking needs none, and a device that another program holds is still
// listed (opening it for an update then says why it cannot be used).
std::optional<HidDeviceEntry> describe(const HidServices& hid, const std::string& path) {
    const UniqueHandle device(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    if (!device) return std::nullopt;
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!hid.getPreparsedData(device.get(), &preparsed) || preparsed == nullptr)
        return std::nullopt;
    HIDP_CAPS caps{};
    const NTSTATUS status = hid.getCaps(preparsed, &caps);
    hid.freePreparsedData(preparsed);
    if (status != hidpSuccess) return std::nullopt;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!hid.getAttributes(device.get(), &attributes)) return std::nullopt;

    HidDeviceEntry entry;
    entry.device.path = path;
    entry.device.usb = {attributes.VendorID, attributes.ProductID};
    entry.caps.usagePage = caps.UsagePage;
    entry.caps.usage = caps.Usage;
    entry.caps.inputReportLength = caps.InputReportByteLength;
    entry.caps.outputReportLength = caps.OutputReportByteLength;
    entry.caps.featureReportLength = caps.FeatureReportByteLength;
    // Every read hands over the report id in front of the data, 0 where the device numbers
    // none, and the lengths count it.
    entry.readsCarryReportId = true;
    entry.presence = pathPresence(path);
    return entry;
}

} // namespace

bool listHidDevices(std::vector<HidDeviceEntry>& found) {
    const HidServices& hid = hidServices();
    if (!hid.complete()) {
        std::fputs("hid.dll or one of its services cannot be found\n", stderr);
        return false;
    }
    GUID hidInterface{};
    hid.getHidGuid(&hidInterface);
    return forEachInterface(hidInterface, [&](InterfaceDevice device) {
        std::optional<HidDeviceEntry> entry = describe(hid, device.path);
        if (!entry || entry->caps.inputReportLength > maxHidReportLength ||
            entry->caps.outputReportLength > maxHidReportLength)
            return;
        entry->device.location = device.location;
        entry->device.serial = device.serial;
        // The path says nothing a user could pick a device by: the devices are numbered in
        // the order the system lists them.
        entry->name = "HID" + std::to_string(found.size() + 1);
        found.push_back(std::move(*entry));
    });
}

} // namespace fwup::detail
