#pragma once

#include "instrument-sim/file_descriptor.h"
#include "instrument-sim/hid_session.h"
#include "instrument-sim/pty_server.h"
#include "instrument-sim/summary.h"
#include "instrument-sim/usb_testbed_linux.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fwup::sim {

// A HID device to plug into the testbed: the USB device, its hidraw node's name, its report
// descriptor and what a read of one of its input reports hands over (the report's data).
struct HidPlug {
    UsbTestbed::Device device;
    std::string node;
    std::vector<std::uint8_t> descriptor;
    std::uint32_t readLength = 0;
};

// The instrument's end of its hidraw node on the testbed, and the decoys' ends beside it.
class HidServer {
public:
    // One report per millisecond in each direction, as a USB full-speed interrupt endpoint
    // carries them.
    static constexpr std::chrono::microseconds reportTime{1000};

    // Plugs the decoys into `testbed`; none (and `error` set) when one cannot be plugged. The
    // instrument comes with plug().
    static std::unique_ptr<HidServer> open(UsbTestbed& testbed, HidPlug instrument,
                                           const std::vector<HidPlug>& decoys, std::string& error);
    // Plugs the instrument in; false (and error() set) when the testbed refuses.
    bool plug();

    // Serves the instrument's reports until stopFd becomes readable, the start command was
    // answered (with exitAfterStart: once the updater has read the answer, at most 2 s later) or
    // the node fails. After an unplug fault the instrument is gone and only a stop ends it.
    ServeEnd serve(HidSession& session, TurnaroundStats& turnaround, const ServeOptions& options,
                   int stopFd);
    const std::string& error() const { return error_; }
    // Bytes the updater wrote to the decoys.
    std::uint64_t decoyBytes() const { return decoyBytes_; }
    // The programming as the instrument saw it: each run of write blocks after an erase.
    const ProgramPhases& programPhases() const { return phases_; }
    // What the instrument was busy with.
    const BusyTime& busyTime() const { return busy_; }

private:
    HidServer(UsbTestbed& testbed, HidPlug instrument)
        : testbed_(testbed), instrument_(std::move(instrument)) {}
    bool plug(const HidPlug& plug, FileDescriptor& end, std::string& error);
    bool send(std::span<const std::uint8_t> report, bool pace);
    void waitUntilRead();
    void unplug();

    UsbTestbed& testbed_;
    HidPlug instrument_;
    FileDescriptor end_; // the instrument's node's far end
    std::vector<FileDescriptor> decoys_;
    std::uint64_t decoyBytes_ = 0;
    ProgramPhases phases_;
    BusyTime busy_;
    std::string error_;
    std::chrono::steady_clock::time_point inputFree_{};
    std::chrono::steady_clock::time_point outputFree_{};
};

} // namespace fwup::sim
