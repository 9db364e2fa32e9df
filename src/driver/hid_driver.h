#pragma once

#include "driver/hid_protocol.h"
#include "driver/usb_driver.h"
#include "link/hid_device.h"

#include <functional>
#include <memory>
#include <utility>

namespace fwup {

// The protocol's view of the instrument's HID device: the record the driver has claimed, which
// it holds open while the instrument is there.
class HidChannel final : public ReportChannel {
public:
    using Device = std::function<std::shared_ptr<HidDevice>()>;
    explicit HidChannel(Device device) : device_(std::move(device)) {}

    bool writeReport(std::span<const std::uint8_t> payload) override;
    bool readReport(std::span<std::uint8_t> destination, std::uint32_t timeoutMs) override;
    std::size_t discardInput() override;

private:
    Device device_;
};

// The "HID" transport: the TARVO meters' bootloader as a USB HID device of the vendor-defined
// usage page, found by its USB vendor and product ids, chosen among those there, followed by its
// place on the bus and claimed (UsbDriver). Its job thread looks for the instrument every 10 ms
// while it is not there; once found, the device stays open, is checked every 100 ms to be still
// the same and identified while idle, and the requested jobs run on it.
class HidDriver final : public UsbDriver {
public:
    explicit HidDriver(DriverContext& context);

    ResultTable resultTable() const override { return ResultTable::hid; }
    int isTargetConnected() const override { return target_.identified.load(); }
    int getLinkMode() const override { return target_.deviceFound.load(); }
    std::span<const DeviceFamily* const> families() const override;
    std::string_view name() const override { return "HID"; }

protected:
    void prepareLink() override;
    void startLink() override;
    void watchLink() override;
    LinkState linkState() const override;
    bool identify() override;
    int runStep(int code, FirmwareImage* image) override;
    void resetTarget() override;

private:
    // The instrument went away (or is another device now): it is let go, nothing is identified.
    void lose();

    HidDevices devices_;
    HidTargetState target_;
    HidChannel channel_;
    HidReports reports_;
    HidBootloader boot_;
};

std::unique_ptr<TransportDriver> makeHidDriver(DriverContext& context);

} // namespace fwup
