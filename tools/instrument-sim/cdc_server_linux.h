#pragma once

#include "instrument-sim/cdc_options.h"
#include "instrument-sim/dosemeter.h"
#include "instrument-sim/file_descriptor.h"
#include "instrument-sim/pty_server.h"
#include "instrument-sim/rs_session.h"
#include "instrument-sim/summary.h"
#include "instrument-sim/usb_testbed_linux.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fwup::sim {

// The TARVO Dosemeter on a testbed of faked USB devices: one USB serial port, behind which
// either its running application answers text lines or its bootloader answers frames. Each
// restart (the service sequence's "UPD", the start-application command) takes the device off
// the bus and brings it back in its other mode, under that mode's product id and a new device
// number, at the same node name; told to start an application that is not complete, it comes
// back in its bootloader.
class CdcServer {
public:
    // 1 MB/s.
    static constexpr std::chrono::nanoseconds byteTime{1000};

    // `device` gives the bus place, vendor id and first device number; its product id is set
    // by the mode.
    CdcServer(UsbTestbed& testbed, std::string node, UsbTestbed::Device device,
              ApplicationSession& application, RsSession& bootloader, TurnaroundStats& turnaround);

    // Plugs the instrument in, running its bootloader, or its application when asked and its
    // flash holds a complete one (the seal). False (and `error` set) when the testbed refuses.
    bool plug(bool bootloader);

    // Serves until stopFd becomes readable, the bootloader session hangs up (the device is
    // unplugged then), the start command was answered (with exitAfterStart) or the testbed
    // fails.
    ServeEnd serve(const CdcServeOptions& options, int stopFd);

    const std::string& error() const { return error_; }
    bool inBootloader() const { return bootloader_; }
    std::uint32_t restarts() const { return restarts_; }
    // The programming as the instrument saw it: each run of write blocks after an erase, through
    // the wire.
    const ProgramPhases& programPhases() const { return phases_; }
    // What the instrument was busy with, its restarts included.
    const BusyTime& busyTime() const { return busy_; }

private:
    void unplug();
    void lingerUntilClosed();

    UsbTestbed& testbed_;
    std::string node_;
    UsbTestbed::Device device_;
    ApplicationSession& application_;
    RsSession& session_;
    TurnaroundStats& turnaround_;
    FileDescriptor end_; // the node's far end while the device is plugged in
    bool bootloader_ = false;
    std::uint32_t restarts_ = 0;
    ProgramPhases phases_;
    BusyTime busy_;
    std::string error_;
};

} // namespace fwup::sim
