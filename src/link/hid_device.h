#pragma once

#include "link/device_table.h"
#include "link/hid_descriptor.h"
#include "link/link_io.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fwup {

inline constexpr std::size_t maxHidDevices = 32;
// The first vendor-defined usage page: the page of the bootloaders the HID transport talks to.
inline constexpr std::uint16_t vendorUsagePage = 0xFF00;
// How long a report may take to be taken by the device (its lock included).
inline constexpr std::uint32_t hidWriteTimeoutMs = 1000;

// A HID device as the system lists it: who it is, and its capabilities.
struct HidDeviceEntry : ListedDevice {
    HidCapabilities caps;
    // A read hands over the report id in front of the data even where the device numbers no
    // reports (Windows does; hidraw leaves the 0 out).
    bool readsCarryReportId = false;
};

// One HID device of a HidDevices table.
struct HidDevice : DeviceRecord {
    HidCapabilities caps;            // its report lengths count the report id byte
    bool readsCarryReportId = false; // as in HidDeviceEntry
};

// The HID devices of the required usage page, in the order the system lists them, at most
// maxHidDevices of them. A row's details are the report lengths.
class HidDevices final : public DeviceTableOf<HidDevice> {
public:
    // The top-level usage page a device must have to be listed (`requiredUsagePage`; 0 until
    // set, which lists nothing).
    void setRequiredUsagePage(std::uint16_t page);

    // Only the devices of the required usage page.
    int enumerate(DeviceDirectory& directory) override;

private:
    std::string details(const DeviceRecord& record) const override;

    std::uint16_t requiredUsagePage_ = 0; // guarded by tableMutex_
};

// Sends one output report: report id 0, `payload`, zeros up to the device's output report
// length. `payload.size()` when the whole report was taken within hidWriteTimeoutMs, else 0 (no
// record, a payload longer than the report's data, not open, aborted, device gone).
std::uint32_t hidWriteReport(HidDevice* device, std::span<const std::uint8_t> payload);

// Receives one input report within `timeoutMs` (LinkIo::forever: no limit) and copies the first
// `destination.size()` bytes of its data (behind its report id) to `destination`. That length,
// or 0 when no whole report came (time-out, abort, device gone) or it asks for more than the
// report's data.
std::uint32_t hidReadReport(HidDevice* device, std::span<std::uint8_t> destination,
                            std::uint32_t timeoutMs);

// Drops the input that waits unread: reports that came after their reader had given up. The
// number of bytes dropped (0 for no record or one that is not open).
std::uint32_t hidDiscardInput(HidDevice* device);

namespace detail {
// Appends every HID device present with its capabilities; false (after saying why on standard
// output) when the system could not be asked. Devices whose report descriptor cannot be read
// are left out.
bool listHidDevices(std::vector<HidDeviceEntry>& found);
} // namespace detail

} // namespace fwup
