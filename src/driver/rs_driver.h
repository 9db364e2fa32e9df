#pragma once

#include "driver/job_loop.h"
#include "driver/rs_protocol.h"
#include "family/rs_family.h"
#include "link/serial_port.h"

#include <atomic>
#include <memory>

namespace fwup {

// The protocol's view of the serial port the RS driver talks through. Purges show in the trace.
class SerialChannel final : public ByteChannel {
public:
    void attach(std::shared_ptr<SerialPort> port) { port_ = std::move(port); }
    void detach() { port_.reset(); }
    void setTrace(ProtocolTrace* trace) { trace_ = trace; }

    bool write(std::span<const std::uint8_t> bytes) override;
    std::size_t read(std::span<std::uint8_t> bytes, unsigned timeoutMs) override;
    void purge() override;

private:
    std::shared_ptr<SerialPort> port_;
    ProtocolTrace* trace_ = nullptr;
};

// The "RS" transport: the SWIFTPROBE bootloader on a serial port chosen by the user. Its job
// thread owns the port for the whole run: it keeps it open, identifies the target every 100 ms
// while idle and runs the requested jobs.
class RsDriver final : public JobLoopDriver {
public:
    explicit RsDriver(DriverContext& context);

    int isTargetConnected() const override { return target_.identified.load(); }
    int getLinkMode() const override { return target_.portOpen.load(); }
    int isPortPreset() const override { return 0; }
    std::span<const DeviceFamily* const> families() const override;
    std::string_view name() const override { return "RS"; }

    std::vector<std::string> connectionEntries() override;
    int usePort(std::string_view path, std::string& problem) override;
    std::vector<LinkEntry> listLinks() override;
    std::optional<LinkEntry> currentLink() const override;

    // The driver's serial port table (for tests).
    SerialPorts& ports() { return ports_; }

protected:
    void prepareLink(int portIndex) override;
    void startLink(int portIndex) override;
    void watchLink() override;
    LinkState linkState() const override;
    bool identify() override;
    int runStep(int code, FirmwareImage* image) override;
    void abortIo() override;
    void closeLink() override;
    void resetTarget() override;

private:
    SerialPorts ports_{PortKind::serial};
    TargetInfo target_;
    std::atomic<int> portIndex_{-1}; // for cancelJob and currentLink on other threads
    SerialChannel channel_;
    RsFraming framing_{&channel_};
    RsBootloader boot_;
};

std::unique_ptr<TransportDriver> makeRsDriver(DriverContext& context);

// A serial port's entry as the layers above show it.
LinkEntry linkEntryOf(const SerialPort& port);

} // namespace fwup
