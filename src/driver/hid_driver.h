#pragma once

#include "driver/hid_protocol.h"
#include "driver/job_loop.h"
#include "driver/usb_tracker.h"
#include "link/hid_device.h"

#include <memory>
#include <vector>

namespace fwup {

// The protocol's view of the instrument's HID device: the record at the target's selected index,
// which the driver holds open while the instrument is there.
class HidChannel final : public ReportChannel {
public:
    HidChannel(HidDevices& devices, const HidTargetState& target)
        : devices_(devices), target_(target) {}

    bool writeReport(std::span<const std::uint8_t> payload) override;
    bool readReport(std::span<std::uint8_t> destination, std::uint32_t timeoutMs) override;
    std::size_t discardInput() override;

private:
    std::shared_ptr<HidDevice> device() const { return devices_.record(target_.selectedIndex); }

    HidDevices& devices_;
    const HidTargetState& target_;
};

// The "HID" transport: the TARVO meters' bootloader as a USB HID device of the vendor-defined
// usage page, found by its USB vendor and product ids and chosen among those there, then followed
// by its place on the bus (UsbTracker). Its job thread looks for the instrument every 10 ms while
// it is not there; once found, the device stays open and claimed, is checked every 100 ms to be
// still the same and identified while idle, and the requested jobs run on it.
class HidDriver final : public JobLoopDriver {
public:
    explicit HidDriver(DriverContext& context);

    ResultTable resultTable() const override { return ResultTable::hid; }
    int isTargetConnected() const override { return target_.identified.load(); }
    int getLinkMode() const override { return target_.deviceFound.load(); }
    bool findsItsOwnDevice() const override { return true; }
    std::span<const DeviceFamily* const> families() const override;
    std::string_view name() const override { return "HID"; }

    std::vector<LinkEntry> listLinks() override;
    std::vector<LinkEntry> listInstruments() override;
    std::optional<LinkEntry> currentLink() const override;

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
    // Keeps track of the instrument: checks that the one found is still there, or looks for it
    // and claims it.
    void hidFindDevice();
    // Rebuilds the table from the directory: the slots and entries of those of the product (our
    // vendor, a product id of `productIds_`).
    std::pair<std::vector<int>, std::vector<LinkEntry>> listProducts();
    // Strings 408 and 409; an entry that is missing or no number matches nothing.
    std::vector<int> productIdSettings() const;
    // The instrument went away (or is another device now): it is let go, nothing is identified.
    void lose();

    HidDevices devices_;
    HidTargetState target_;
    std::vector<int> productIds_; // strings 408 and 409, read when the job thread starts
    bool refused_ = false;        // the instrument found could not be opened
    UsbTracker tracker_;
    HidChannel channel_;
    HidReports reports_;
    HidBootloader boot_;
};

std::unique_ptr<TransportDriver> makeHidDriver(DriverContext& context);

} // namespace fwup
