#pragma once

#include "family/device_family.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace fwup {

class FirmwareImage;

// The RS bootloader conversation as the family hooks see it. Results: 0 success, -4 no valid
// answer, -10 a response frame began where an acknowledgement was expected.
class ProtocolOps {
public:
    virtual ~ProtocolOps() = default;
    // Writes one request frame and reads the first answer byte within timeoutMs.
    virtual int sendCommand(std::uint8_t command, std::span<const std::uint8_t> data,
                            unsigned timeoutMs) = 0;
    // Reads a whole response frame to `command`; copies at most dst.size() data bytes to dst and
    // stores the frame's data length L in *length (when given).
    virtual int readResponse(std::uint8_t command, std::span<std::uint8_t> dst, std::size_t* length,
                             unsigned timeoutMs) = 0;
    // The same for a frame whose leading 0x68 sendCommand has already read (startConsumed != 0).
    virtual int readResponseRest(std::uint8_t command, std::span<std::uint8_t> dst,
                                 std::size_t* length, unsigned timeoutMs, int startConsumed) = 0;
};

// The RS and CDC drivers' record of the connected target. `identified` and `portOpen` are read
// by other threads (isTargetConnected, getLinkMode), hence atomic.
struct TargetInfo {
    static constexpr int maxRegions = 8;

    std::int32_t portIndex = 0;
    std::atomic<std::int32_t> identified{0};
    std::atomic<std::int32_t> portOpen{0};
    std::uint32_t regionStart[maxRegions] = {};
    std::uint32_t regionLength[maxRegions] = {};

    void reset() {
        portIndex = 0;
        identified = 0;
        portOpen = 0;
        for (int i = 0; i < maxRegions; ++i)
            regionStart[i] = regionLength[i] = 0;
    }
};

// A family reached over the RS transport: the hooks the RS driver calls on the target.
class RsFamily : public DeviceFamily {
public:
    // Fills the target fields of `descriptor` from the connected target; 0 or a result code.
    virtual int identifyTarget(ProtocolOps& ops, ImageDescriptor& descriptor,
                               const TargetInfo& target) const = 0;
    // Runs before the finish command; 0 or a result code. `image` may be null.
    virtual int finishHook(ProtocolOps& ops, FirmwareImage* image, ImageDescriptor& descriptor,
                           const TargetInfo& target) const = 0;
};

} // namespace fwup
