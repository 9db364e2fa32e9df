#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace fwup {

// What the HID link needs to know about a device, read from its report descriptor: the usage
// of its top-level collection and the lengths of its reports. Lengths count the report id byte
// that every transfer carries in front of the report's data (for a device without numbered
// reports that byte is 0), so a device with 64 data bytes per input report has an input report
// length of 65; 0 means the device has no report of that kind.
struct HidCapabilities {
    std::uint16_t usagePage = 0; // of the first top-level collection; 0 when there is none
    std::uint16_t usage = 0;
    std::uint32_t inputReportLength = 0;
    std::uint32_t outputReportLength = 0;
    std::uint32_t featureReportLength = 0;
    bool numberedReports = false; // the reports carry report ids (1..255)

    friend bool operator==(const HidCapabilities&, const HidCapabilities&) = default;
};

// The longest report length any device may declare: what the kernel's HID core moves at most.
inline constexpr std::uint32_t maxHidReportLength = 16384;
// The longest report descriptor a device can have.
inline constexpr std::size_t maxHidDescriptorLength = 4096;

// Reads a report descriptor as the device sent it. When several reports of a kind exist (one per
// report id), the longest counts. None for a descriptor that is cut short inside an item, closes
// a collection it never opened, pops more than it pushed, names report id 0 or above 255,
// declares a report longer than maxHidReportLength, or is longer than maxHidDescriptorLength:
// such a device is not listed at all.
std::optional<HidCapabilities> parseReportDescriptor(std::span<const std::uint8_t> descriptor);

} // namespace fwup
