#pragma once

#include "driver/job_loop.h"
#include "driver/rs_protocol.h"
#include "driver/serial_channel.h"
#include "family/rs_family.h"
#include "link/serial_port.h"

#include <atomic>
#include <memory>

namespace fwup {

// The "RS" transport: the SWIFTPROBE bootloader on a serial port chosen by the user. Its job
// thread owns the port for the whole run: it keeps it open, identifies the target every 100 ms
// while idle and runs the requested jobs.
class RsDriver final : public JobLoopDriver {
public:
    explicit RsDriver(DriverContext& context);

    int isTargetConnected() const override { return target_.identified.load(); }
    int getLinkMode() const override { return target_.portOpen.load(); }
    bool findsItsOwnDevice() const override { return false; }
    std::span<const DeviceFamily* const> families() const override;
    std::string_view name() const override { return "RS"; }

    std::vector<LinkEntry> connectionEntries() override;
    void listConnectionsAgain() override { ports_.setEnumerated(0); }
    bool usePort(std::string_view path, std::string& problem) override;
    std::vector<LinkEntry> listLinks() override;
    std::optional<LinkEntry> currentLink() const override;

    // The driver's serial port table (for tests).
    SerialPorts& ports() { return ports_; }

protected:
    void prepareLink() override;
    void startLink() override;
    void watchLink() override;
    LinkState linkState() const override;
    bool identify() override;
    int runStep(int code, FirmwareImage* image) override;
    void abortIo() override;
    void closeLink() override;
    void resetTarget() override;

private:
    // The port hung up or its device went away: closed, and nothing is identified.
    void lose();
    bool findPort();

    SerialPorts ports_{PortKind::serial};
    TargetInfo target_;
    std::atomic<int> portIndex_{-1};       // for cancelJob and currentLink on other threads
    std::optional<DeviceSelector> wanted_; // job thread: how the port was named
    bool relist_ = false; // job thread: the table is to be listed again before opening
    std::optional<DeviceIdentity> firstPort_; // job thread: the port as this run first opened it
    SerialChannel channel_{purgeFlag::txClear | purgeFlag::rxClear};
    RsFraming framing_{&channel_};
    RsBootloader boot_;
};

std::unique_ptr<TransportDriver> makeRsDriver(DriverContext& context);

} // namespace fwup
