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

bool fits(const HidDeviceEntry& entry) {
    return !entry.name.empty() && entry.name.size() <= maxPortNameLength &&
           !entry.devicePath.empty() && entry.devicePath.size() <= maxDevicePathLength;
}

std::shared_ptr<HidDevice> makeRecord(const HidDeviceEntry& entry) {
    auto record = std::make_shared<HidDevice>();
    if (!record->io.valid()) return nullptr;
    record->name = entry.name;
    record->devicePath = entry.devicePath;
    record->usb = entry.usb;
    record->inputReportLength = entry.caps.inputReportLength;
    record->outputReportLength = entry.caps.outputReportLength;
    record->readsCarryReportId = entry.readsCarryReportId;
    record->presence = entry.presence;
    record->location = entry.location;
    record->serial = entry.serial;
    record->io.setPresenceTest(entry.presence);
    return record;
}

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

HidDevices::~HidDevices() {
    closeAllHidDevices();
}

void HidDevices::setRequiredUsagePage(std::uint16_t page) {
    std::lock_guard lock(tableMutex_);
    requiredUsagePage_ = page;
}

int HidDevices::enumerateHidDevices(DeviceDirectory& directory) {
    std::vector<HidDeviceEntry> found;
    const bool listed = directory.hidDevices(found);

    // Rebuild from scratch: records of a former listing may name devices that are gone.
    closeAllHidDevices();
    std::lock_guard lock(tableMutex_);
    if (!listed) return 0;
    for (const HidDeviceEntry& entry : found) {
        if (table_.size() >= maxHidDevices) break;
        if (entry.caps.usagePage != requiredUsagePage_ || requiredUsagePage_ == 0 || !fits(entry))
            continue;
        if (auto record = makeRecord(entry)) table_.push_back(std::move(record));
    }
    return table_.empty() ? 0 : 1;
}

void HidDevices::closeAllHidDevices() {
    std::vector<std::shared_ptr<HidDevice>> records;
    {
        std::lock_guard lock(tableMutex_);
        records = std::exchange(table_, {});
    }
    for (const auto& record : records)
        record->io.close();
}

int HidDevices::hidDevicePresence(std::uint32_t* mask) const {
    std::lock_guard lock(tableMutex_);
    if (mask) {
        *mask = 0;
        for (std::size_t i = 0; i < table_.size(); ++i)
            *mask |= 1u << i;
    }
    return static_cast<int>(table_.size());
}

std::shared_ptr<HidDevice> HidDevices::device(int index) const {
    std::lock_guard lock(tableMutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= table_.size()) return nullptr;
    return table_[static_cast<std::size_t>(index)];
}

OpenResult HidDevices::openHidDevice(int index) {
    const auto record = device(index);
    if (!record) return OpenResult::notFound;
    return openListed(record->io, record->devicePath);
}

void HidDevices::closeHidDevice(int index) {
    if (const auto record = device(index)) record->io.close();
}

std::uint32_t hidWriteReport(HidDevice* device, std::span<const std::uint8_t> payload) {
    if (device == nullptr || payload.empty() || device->outputReportLength < 2 ||
        payload.size() > device->outputReportLength - 1)
        return 0;
    // The report as every HID stack takes it: its id (0, the device numbers none) in front.
    std::vector<std::uint8_t> report(device->outputReportLength, 0);
    std::copy(payload.begin(), payload.end(), report.begin() + 1);
    const auto length = static_cast<std::uint32_t>(report.size());
    return device->io.write(report.data(), length, hidWriteTimeoutMs) == length
               ? static_cast<std::uint32_t>(payload.size())
               : 0;
}

std::uint32_t hidReadReport(HidDevice* device, std::span<std::uint8_t> destination,
                            std::uint32_t timeoutMs) {
    if (device == nullptr || destination.empty() || device->inputReportLength < 2 ||
        destination.size() > device->inputReportLength - 1)
        return 0;
    // A read hands over one report, its id in front where the system keeps it.
    const std::uint32_t idBytes = device->readsCarryReportId ? 1 : 0;
    const std::uint32_t length = device->inputReportLength - 1 + idBytes;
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
    if (device == nullptr || device->inputReportLength == 0) return 0;
    std::vector<std::uint8_t> report(device->inputReportLength);
    const auto length = static_cast<std::uint32_t>(report.size());
    std::uint32_t dropped = 0;
    // A time-out of 0: whatever is there now, nothing that is still to come.
    while (const std::uint32_t n = device->io.readOne(report.data(), length, 0))
        dropped += n;
    return dropped;
}

void abortHidIo(HidDevice& device) {
    device.io.abort();
}

} // namespace fwup
