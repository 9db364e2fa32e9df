#include "driver/rs_driver.h"

#include "driver/report_result.h"
#include "driver/rs_protocol.h"
#include "family/swiftprobe_family.h"
#include "image/firmware_image.h"
#include "link/serial_port.h"
#include "platform/clock.h"

#include <memory>

namespace fwup {

namespace {

const SwiftprobeFamily swiftprobe;
const DeviceFamily* const rsFamilies[] = {&swiftprobe};

// The protocol's view of the open port.
class SerialChannel final : public ByteChannel {
public:
    void attach(std::shared_ptr<SerialPort> port) { port_ = std::move(port); }
    SerialPort* port() const { return port_.get(); }

    bool write(std::span<const std::uint8_t> bytes) override {
        const auto n = static_cast<std::uint32_t>(bytes.size());
        return port_ && portWrite(port_.get(), bytes.data(), n) == n;
    }
    bool read(std::span<std::uint8_t> bytes, unsigned timeoutMs) override {
        const auto n = static_cast<std::uint32_t>(bytes.size());
        return port_ && portRead(port_.get(), bytes.data(), n, timeoutMs) == n;
    }
    void purge() override {
        if (port_) purgePort(*port_, purgeFlag::txClear | purgeFlag::rxClear);
    }

private:
    std::shared_ptr<SerialPort> port_;
};

} // namespace

std::span<const DeviceFamily* const> RsDriver::families() const {
    return rsFamilies;
}

int RsDriver::reportResult(int code, std::uint32_t value1, std::uint32_t value2, int show) const {
    return fwup::reportResult(code, value1, value2, show,
                              context().package.currentDescriptor.get().fileChecksum);
}

void RsDriver::cancelJob() {
    UpdateJob& job = context().job;
    if (job.jobCode.load(std::memory_order_acquire) == 0) return;
    job.cancelFlag.store(1, std::memory_order_release);
    SerialPorts* ports = context().serialPorts;
    // Keep aborting until the job loop has acknowledged (a transfer may start after an abort).
    while (job.cancelFlag.load(std::memory_order_acquire) && looping_.load()) {
        if (auto port = ports ? ports->port(portIndex_.load()) : nullptr) abortPortIo(*port);
        sleepMs(1);
    }
}

int RsDriver::jobThread(int portIndex) {
    DriverContext& ctx = context();
    UpdateJob& job = ctx.job;
    SerialPorts* ports = ctx.serialPorts;

    job.jobCode.store(0, std::memory_order_relaxed);
    job.doneCount = job.totalCount = job.value1 = job.value2 = 0;
    target_.reset();
    ctx.package.currentDescriptor.set(ImageDescriptor{});

    // Every family of this driver is an RS family.
    const auto* family = static_cast<const RsFamily*>(selectFamily());

    const PortSettings settings{115200, 8, parityCode::odd, stopBitsCode::one};
    if (ports) {
        ports->setDefaultSettings(settings);
        if (!ports->enumerated()) ports->setEnumerated(ports->enumeratePorts());
        ports->applyPortSettings(portIndex, settings);
    }

    std::unique_ptr<FirmwareImage> image =
        loadFirmwarePackage(ctx.resources, ctx.words, this, ctx.package);

    SerialChannel channel;
    RsFraming framing(&channel);
    RsBootloader boot(framing, job, ctx.package.currentDescriptor, target_, family,
                      familyNameSetting());

    target_.portIndex = portIndex;
    portIndex_ = portIndex;

    // Opens the port once; while nobody answers, stale bytes are dropped before each identify.
    auto keepLink = [&] {
        if (target_.portOpen) {
            if (!target_.identified) channel.purge();
            return;
        }
        std::shared_ptr<SerialPort> port = ports ? ports->port(portIndex) : nullptr;
        if (!port) return;
        if (!port->isOpen()) ports->openPort(portIndex);
        if (port->isOpen()) {
            channel.attach(std::move(port));
            target_.portOpen = 1;
        }
    };

    keepLink();
    looping_ = true;
    job.startedFlag.store(image ? 0 : -1, std::memory_order_release);
    job.signalChange();

    while (job.stopFlag.load(std::memory_order_acquire) == 0) {
        keepLink();
        const std::uint8_t code = job.jobCode.load(std::memory_order_acquire);
        const bool chain = job.chainFlag.load(std::memory_order_relaxed) != 0;
        int result = 0;
        std::uint8_t next = 0;

        if (target_.portOpen) {
            switch (code) {
            case job::none:
                boot.identifyBootloader();
                break;
            case job::erase:
                result = boot.eraseTarget();
                next = chain && result == 0 ? job::program : 0;
                break;
            case job::program:
                result = boot.programTarget(image.get());
                next = chain && result == 0 ? job::verify : 0;
                break;
            case job::verify:
                result = boot.verifyTarget(image.get());
                next = chain && result == 0 ? job::finish : 0;
                break;
            case job::finish:
                result = boot.finishTarget(image.get());
                break;
            case job::blankCheck:
                result = boot.blankCheck();
                break;
            case job::enterBootloader:
                break;
            case job::startApplication:
                result = boot.startApplication();
                break;
            case job::waitConnected:
                if (!boot.identifyBootloader()) next = code;
                break;
            case job::waitDisconnected:
                if (boot.identifyBootloader()) next = code;
                break;
            default:
                result = result::cancelled;
                break;
            }
            sleepMs(100);
        } else {
            if (code == job::waitConnected && !target_.identified)
                next = code;
            else if (code == job::waitDisconnected && target_.identified)
                next = code;
            else if (code != job::waitConnected && code != job::waitDisconnected)
                result = result::cancelled;
            sleepMs(10);
        }

        if (job.cancelFlag.load(std::memory_order_acquire)) {
            // The cancel is for whatever is pending now: also a request written during an idle
            // pass, which this pass has not run yet.
            job.cancelFlag.store(0, std::memory_order_release);
            if (job.jobCode.load(std::memory_order_acquire) != 0) {
                job.jobResult.store(result::cancelled, std::memory_order_relaxed);
                job.jobCode.store(0, std::memory_order_release);
                job.signalChange();
            }
        } else if (code != 0) {
            job.jobResult.store(static_cast<std::int8_t>(result), std::memory_order_relaxed);
            job.jobCode.store(next, std::memory_order_release);
            job.signalChange();
        }
    }

    looping_ = false;
    if (ports) {
        ports->closeAllPorts();
        ports->setEnumerated(0);
    }
    image.reset();
    job.jobCode.store(0, std::memory_order_relaxed);
    job.doneCount = job.totalCount = job.value1 = job.value2 = 0;
    boot.resetBlock();
    target_.reset();
    ctx.package.currentDescriptor.set(ImageDescriptor{});
    job.stopFlag.store(0, std::memory_order_release);
    job.signalChange();
    return 0;
}

std::unique_ptr<TransportDriver> makeRsDriver(DriverContext& context) {
    return std::make_unique<RsDriver>(context);
}

} // namespace fwup
