#include "link/hid_device.h"

#include "link/device_directory.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace fwup {

namespace {

// Whatever remains of a report that began to arrive gets at least this long.
constexpr std::uint32_t reportRestMs = 50;

// The listing HID tables show.
const DeviceListing<HidDeviceEntry> hidListing{"hid", detail::listHidDevices};

// What is left of `timeoutMs` since `start`, but never less than reportRestMs.
std::uint32_t restOf(std::uint32_t timeoutMs, std::chrono::steady_clock::time_point start) {
    if (timeoutMs == LinkIo::forever) return timeoutMs;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    const long long left = static_cast<long long>(timeoutMs) - spent;
    return static_cast<std::uint32_t>(std::max<long long>(left, reportRestMs));
}

} // namespace

void HidDevices::setRequiredUsagePage(std::uint16_t page) {
    std::lock_guard lock(tableMutex_);
    requiredUsagePage_ = page;
}

int HidDevices::enumerate(DeviceDirectory& directory) {
    std::vector<HidDeviceEntry> found;
    const bool listed = directory.list(hidListing, found);

    // Rebuild from scratch: records of a former listing may name devices that are gone.
    closeAll();
    std::lock_guard lock(tableMutex_);
    if (!listed) return 0;
    for (const HidDeviceEntry& entry : found) {
        if (table_.size() >= maxHidDevices) break;
        if (entry.caps.usagePage != requiredUsagePage_ || requiredUsagePage_ == 0 || !entry.fits())
            continue;
        if (auto record = makeRecord(entry)) {
            record->caps = entry.caps;
            record->readsCarryReportId = entry.readsCarryReportId;
            table_.push_back(std::move(record));
        }
    }
    return table_.empty() ? 0 : 1;
}

std::string HidDevices::details(const DeviceRecord& record) const {
    const HidCapabilities& caps = static_cast<const HidDevice&>(record).caps;
    return "input report " + std::to_string(caps.inputReportLength) + " bytes, output report " +
           std::to_string(caps.outputReportLength) + " bytes";
}

std::uint32_t hidWriteReport(HidDevice* device, std::span<const std::uint8_t> payload) {
    if (device == nullptr || payload.empty() || device->caps.outputReportLength < 2 ||
        payload.size() > device->caps.outputReportLength - 1)
        return 0;
    // The report as every HID stack takes it: its id (0, the device numbers none) in front.
    std::vector<std::uint8_t> report(device->caps.outputReportLength, 0);
    std::copy(payload.begin(), payload.end(), report.begin() + 1);
    const auto length = static_cast<std::uint32_t>(report.size());
    return device->io.write(report.data(), length, hidWriteTimeoutMs) == length
               ? static_cast<std::uint32_t>(payload.size())
               : 0;
}

std::uint32_t hidReadReport(HidDevice* device, std::span<std::uint8_t> destination,
                            std::uint32_t timeoutMs) {
    if (device == nullptr || destination.empty() || device->caps.inputReportLength < 2 ||
        destination.size() > device->caps.inputReportLength - 1)
        return 0;
    // A read hands over one report, its id in front where the system keeps it.
    const std::uint32_t idBytes = device->readsCarryReportId ? 1 : 0;
    const std::uint32_t length = device->caps.inputReportLength - 1 + idBytes;
    std::vector<std::uint8_t> report(length, 0);
    const auto start = std::chrono::steady_clock::now();
    std::uint32_t got = device->io.readOne(report.data(), length, timeoutMs);
    // A device node that carries reports as a byte stream (a pty standing in for the device)
    // may hand one over in pieces: the rest of a report that began is right behind it.
    if (got > 0 && got < length)
        got += device->io.read(report.data() + got, length - got, restOf(timeoutMs, start));
    if (got != length) return 0;
    std::memcpy(destination.data(), report.data() + idBytes, destination.size());
    return static_cast<std::uint32_t>(destination.size());
}

std::uint32_t hidDiscardInput(HidDevice* device) {
    if (device == nullptr || device->caps.inputReportLength == 0) return 0;
    std::vector<std::uint8_t> report(device->caps.inputReportLength);
    const auto length = static_cast<std::uint32_t>(report.size());
    std::uint32_t dropped = 0;
    // A time-out of 0: whatever is there now, nothing that is still to come.
    while (const std::uint32_t n = device->io.readOne(report.data(), length, 0))
        dropped += n;
    return dropped;
}

} // namespace fwup
