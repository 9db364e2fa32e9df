#pragma once

#include "driver/cdc_protocol.h"
#include "driver/serial_channel.h"
#include "driver/usb_driver.h"
#include "family/cdc_family.h"
#include "link/serial_port.h"

#include <memory>
#include <utility>

namespace fwup {

// The "CDC" transport: an instrument on a USB virtual serial port, found by its USB vendor and
// product ids, which tell its bootloader (string 408) from its running application (string
// 409). The instrument is chosen among those there, followed by its place on the bus and claimed
// (UsbDriver); while it is there its port stays open, and between passes the driver checks that
// the port still reaches the same device. A device that went away (an instrument restarting into
// its bootloader comes back under the same node, with other ids) is looked for again, at its
// place.
class CdcDriver final : public UsbDriver {
public:
    explicit CdcDriver(DriverContext& context);

    int isTargetConnected() const override { return target_.connected.load(); }
    int getLinkMode() const override { return target_.linkMode.load(); }
    std::span<const DeviceFamily* const> families() const override;
    std::string_view name() const override { return "CDC"; }
    std::string applicationAnswer() const override { return boot_.applicationAnswer(); }

protected:
    void prepareLink() override;
    void startLink() override;
    void watchLink() override;
    LinkState linkState() const override;
    bool identify() override;
    int runStep(int code, FirmwareImage* image) override;
    void closeLink() override;
    void resetTarget() override;
    bool takeDeparture() override { return std::exchange(departed_, false); }

private:
    // The device went away (or is another one now): its port is let go, nothing is connected or
    // identified.
    void lose();
    // Runs one procedure on the claimed port: what came in meanwhile answers none of its
    // requests.
    template <class Procedure> auto onPort(Procedure procedure);

    SerialPorts ports_{PortKind::usbSerial};
    CdcTargetInfo target_;
    bool departed_ = false; // the device found was lost since a wait last looked
    SerialChannel channel_{purgeFlag::rxClear};
    CdcProtocol protocol_{&channel_};
    CdcBootloader boot_;
};

std::unique_ptr<TransportDriver> makeCdcDriver(DriverContext& context);

} // namespace fwup
