#pragma once

#include "family/rs_family.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fwup {

// The CDC conversation as the family hooks see it: the RS bootloader's frames, with a send that
// can leave the answer for later, and the text lines the running application answers.
class CdcProtocolOps : public ProtocolOps {
public:
    // `mode` > 0: write the request frame and return 0 without reading; 0: write it and read the
    // first answer byte (as sendCommand); < 0: write nothing and read the answer of a request
    // sent earlier. Results as sendCommand's.
    virtual int sendCommandEx(std::uint8_t command, std::span<const std::uint8_t> data,
                              unsigned timeoutMs, int mode) = 0;
    // Writes the line `command`, then ";" and `argument` when there is one, then CR LF; waits for
    // nothing. 0 when the whole line was written, -3 otherwise (also for a line longer than 499
    // characters, which is not sent).
    virtual int sendText(std::string_view command, std::string_view argument = {}) = 0;
    // Reads the answer to a text command within timeoutMs: the echo of `command` (with `value`:
    // "command;value", the value stored there; without: the bare echo). 0 for the echo, the
    // device's error number for an "E;nn" line, -4 for anything else (the input is purged then).
    virtual int readText(std::string_view command, std::string* value, unsigned timeoutMs) = 0;
};

// The CDC driver's record of its instrument. `connected` and `linkMode` are read by other
// threads (isTargetConnected, getLinkMode), hence atomic.
struct CdcTargetInfo {
    // 1: a bootloader was identified; -1: a running application answered; 0: neither.
    std::atomic<std::int32_t> connected{0};
    // 1: a device with the bootloader's product id is there; -1: one with the application's;
    // 0: none found.
    std::atomic<std::int32_t> linkMode{0};
    std::uint32_t regionStart[TargetInfo::maxRegions] = {};
    std::uint32_t regionLength[TargetInfo::maxRegions] = {};

    void reset() {
        connected = 0;
        linkMode = 0;
        for (int i = 0; i < TargetInfo::maxRegions; ++i)
            regionStart[i] = regionLength[i] = 0;
    }
};

// A family reached over the CDC transport: the hooks the CDC driver calls on the target. The
// driver runs no finishing hook for these families.
class CdcFamily : public DeviceFamily {
public:
    // Fills the target fields of `descriptor` from a bootloader; 0, result::noVersionData when
    // the target cleanly holds no application, or a failure.
    virtual int identifyTarget(CdcProtocolOps& ops, ImageDescriptor& descriptor,
                               const CdcTargetInfo& target) const = 0;
    // Switches a target that runs its application into the bootloader; 0, result::locked when
    // it refuses the access code, or a failure.
    virtual int enterServiceMode(CdcProtocolOps& ops, const CdcTargetInfo& target) const = 0;
    // Asks a running application who it is; 0 when it answered (its answer in `answer`, when
    // given), else the failing primitive's result.
    virtual int probeService(CdcProtocolOps& ops, const CdcTargetInfo& target,
                             std::string* answer) const = 0;
};

} // namespace fwup
