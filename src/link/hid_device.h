#pragma once

#include "link/hid_descriptor.h"
#include "link/link_io.h"
#include "link/serial_port.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace fwup {

class DeviceDirectory;

inline constexpr std::size_t maxHidDevices = 32;
// The first vendor-defined usage page: the page of the bootloaders the HID transport talks to.
inline constexpr std::uint16_t vendorUsagePage = 0xFF00;
// How long a report may take to be taken by the device (its lock included).
inline constexpr std::uint32_t hidWriteTimeoutMs = 1000;

// A HID device as the system lists it.
struct HidDeviceEntry {
    std::string name;       // shown to the user, e.g. "hidraw0"
    std::string devicePath; // opened and presence-tested, e.g. "/dev/hidraw0"
    UsbIds usb;             // 0 for a device that is not a USB device's
    HidCapabilities caps;
    // A read hands over the report id in front of the data even where the device numbers no
    // reports (Windows does; hidraw leaves the 0 out).
    bool readsCarryReportId = false;
    LinkIo::PresenceTest presence; // still the same device at devicePath
    std::string location = {};     // the USB interface's place on the bus
    std::string serial = {};       // the USB serial number, where the device reports one
};

// One HID device of the table. Created and freed only by its HidDevices table. One read and one
// write may run at the same time; abortHidIo may come from any thread.
struct HidDevice {
    std::string name;
    std::string devicePath;
    UsbIds usb;
    std::uint32_t inputReportLength = 0; // report id byte included
    std::uint32_t outputReportLength = 0;
    bool readsCarryReportId = false; // as in HidDeviceEntry
    LinkIo::PresenceTest presence;   // the same test the transfers make between their waits
    std::string location;
    std::string serial;
    LinkIo io;

    // True while the handle is valid (between a successful open and a close).
    bool isOpen() const { return io.isOpen(); }
    DeviceIdentity identity() const { return {devicePath, location, serial, usb}; }
};

// The HID devices of the required usage page, in the order the system lists them, at most
// maxHidDevices of them. Records are handed out as shared pointers: a record taken from the table
// stays valid (closed, every transfer returning 0) even when closeAllHidDevices empties the table
// meanwhile.
class HidDevices {
public:
    HidDevices() = default;
    ~HidDevices();
    HidDevices(const HidDevices&) = delete;
    HidDevices& operator=(const HidDevices&) = delete;

    // The top-level usage page a device must have to be listed (`requiredUsagePage`; 0 until
    // set, which lists nothing).
    void setRequiredUsagePage(std::uint16_t page);

    // Takes the devices present from `directory` and rebuilds the table from those of the
    // required usage page (closing any records it held). 1 when the table holds a device, else
    // 0 (also when the listing failed, which is said on standard error).
    int enumerateHidDevices(DeviceDirectory& directory);
    // Closes every record (after any pending transfer on it has given up) and empties the table.
    void closeAllHidDevices();
    // The number of records; `mask` (when given) gets bit i for each slot i that holds one.
    int hidDevicePresence(std::uint32_t* mask = nullptr) const;

    // The record at an index, or none for an index outside the table.
    std::shared_ptr<HidDevice> device(int index) const;
    // Opens the record unless it is open (openListed: notFound where the device listed has gone);
    // the result says why it could not be.
    OpenResult openHidDevice(int index);
    // Closes one record after its pending transfers have given up; it can be opened again.
    void closeHidDevice(int index);

private:
    mutable std::mutex tableMutex_; // guards the members below (not the records' I/O)
    std::vector<std::shared_ptr<HidDevice>> table_;
    std::uint16_t requiredUsagePage_ = 0;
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

// Makes any pending read and write on the record give up; returns when neither is in progress.
// Safe from any thread.
void abortHidIo(HidDevice& device);

namespace detail {
// Appends every HID device present with its capabilities; false (after saying why on standard
// output) when the system could not be asked. Devices whose report descriptor cannot be read
// are left out.
bool listHidDevices(std::vector<HidDeviceEntry>& found);
} // namespace detail

} // namespace fwup
