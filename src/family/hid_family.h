#pragma once

#include "family/device_family.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace fwup {

// The HID bootloader conversation as the family hooks see it: every command is one 64-byte
// request block answered by a status report, answers are 64-byte blocks. Results: 0, a device
// error code (1..255) from an "ERROR" status, -3 when a report could not be written, -4 when no
// valid report came.
class HidProtocolOps {
public:
    static constexpr std::size_t blockLength = 64; // request and answer blocks

    virtual ~HidProtocolOps() = default;
    // Sends the command with its parameters (at most 63 bytes) and reads its status report.
    virtual int hidSendCommand(std::uint8_t command, std::span<const std::uint8_t> parameters) = 0;
    // Reads one answer block into `destination` (blockLength bytes): within 1000 ms when `wait`
    // is non-zero; with 0, within the 90 s an erase of the whole flash may take (never without
    // limit: an answer that is lost must not keep the program waiting for ever). 0 or -4.
    virtual int hidReadAnswer(std::span<std::uint8_t> destination, int wait) = 0;
    // Sends `data` (a whole number of output payloads) in consecutive data reports, then reads
    // the status report that follows into `status` (blockLength bytes) and evaluates it.
    virtual int hidSendData(std::span<const std::uint8_t> data, std::span<std::uint8_t> status) = 0;
};

// A family reached over the HID transport: the identification hook the HID driver calls.
class HidFamily : public DeviceFamily {
public:
    // Fills the target fields of `descriptor` from the connected target (the bootloader version
    // the identify step stored is there already); 0 or the failing primitive's result.
    virtual int identifyTarget(HidProtocolOps& ops, ImageDescriptor& descriptor) const = 0;
};

} // namespace fwup
