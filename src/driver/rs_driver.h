#pragma once

#include "driver/transport_driver.h"
#include "family/rs_family.h"

#include <atomic>

namespace fwup {

// The "RS" transport: the SWIFTPROBE bootloader on a serial port chosen by the user. Its job
// thread owns the port for the whole run: it keeps it open, identifies the target every 100 ms
// while idle and runs the requested jobs.
class RsDriver final : public TransportDriver {
public:
    explicit RsDriver(DriverContext& context) : TransportDriver(context) {}

    int jobThread(int portIndex) override;
    void cancelJob() override;
    int reportResult(int code, std::uint32_t value1, std::uint32_t value2, int show) const override;
    int isTargetConnected() const override { return target_.identified.load(); }
    int getLinkMode() const override { return target_.portOpen.load(); }
    int isPortPreset() const override { return 0; }
    std::span<const DeviceFamily* const> families() const override;
    std::string_view name() const override { return "RS"; }

private:
    TargetInfo target_;
    std::atomic<int> portIndex_{-1};   // for cancelJob on the window thread
    std::atomic<bool> looping_{false}; // the job loop is there to acknowledge a cancel
};

std::unique_ptr<TransportDriver> makeRsDriver(DriverContext& context);

} // namespace fwup
