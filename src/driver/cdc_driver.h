#pragma once

#include "driver/cdc_protocol.h"
#include "driver/job_loop.h"
#include "driver/serial_channel.h"
#include "driver/usb_tracker.h"
#include "family/cdc_family.h"
#include "link/serial_port.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace fwup {

// The "CDC" transport: an instrument on a USB virtual serial port, found by its USB vendor and
// product ids, which tell its bootloader (string 408) from its running application (string
// 409). The instrument is chosen among those there and followed by its place on the bus
// (UsbTracker); while it is there its port stays open and claimed, and between passes the driver
// checks that the port still reaches the same device. A device that went away (an instrument
// restarting into its bootloader comes back under the same node, with other ids) is looked for
// again, at its place.
class CdcDriver final : public JobLoopDriver {
public:
    explicit CdcDriver(DriverContext& context);

    int isTargetConnected() const override { return target_.connected.load(); }
    int getLinkMode() const override { return target_.linkMode.load(); }
    bool findsItsOwnDevice() const override { return true; }
    std::span<const DeviceFamily* const> families() const override;
    std::string_view name() const override { return "CDC"; }

    std::vector<LinkEntry> listLinks() override;
    std::vector<LinkEntry> listInstruments() override;
    std::optional<LinkEntry> currentLink() const override;
    std::string applicationAnswer() const override { return boot_.applicationAnswer(); }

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
    bool takeDeparture() override { return std::exchange(departed_, false); }

private:
    // Looks for the instrument among the USB serial ports of our vendor and the bootloader's or
    // the application's product id, and claims its port.
    void discover();
    // Rebuilds the table from the directory: the slots and entries of those of the product (our
    // vendor, the bootloader's or the application's product id).
    std::pair<std::vector<int>, std::vector<LinkEntry>> listProducts();
    // The device went away (or is another one now): its port is let go, nothing is connected or
    // identified.
    void lose();
    // Runs one procedure on the claimed port: what came in meanwhile answers none of its
    // requests.
    template <class Procedure> auto onPort(Procedure procedure);

    SerialPorts ports_{PortKind::usbSerial};
    CdcTargetInfo target_;
    std::atomic<int> portIndex_{-1}; // for cancelJob on other threads; -1 until found
    bool departed_ = false;          // the device found was lost since a wait last looked
    bool refused_ = false;           // the instrument found could not be opened
    UsbTracker tracker_;
    SerialChannel channel_{purgeFlag::rxClear};
    CdcProtocol protocol_{&channel_};
    CdcBootloader boot_;
};

std::unique_ptr<TransportDriver> makeCdcDriver(DriverContext& context);

} // namespace fwup
