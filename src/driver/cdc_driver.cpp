#include "driver/cdc_driver.h"

#include "family/dosemeter_family.h"
#include "image/firmware_image.h"

namespace fwup {

namespace {

const DosemeterFamily dosemeter;
const DeviceFamily* const cdcFamilies[] = {&dosemeter};

// A running application is asked (or told to switch) about once a second.
constexpr unsigned applicationPauseMs = 1000;

} // namespace

CdcDriver::CdcDriver(DriverContext& context)
    : UsbDriver(context, ports_),
      boot_(protocol_, context.job, context.package.currentDescriptor, target_) {
    channel_.setTrace(context.trace);
    protocol_.setTrace(context.trace);
    boot_.onUnreadableFirmware(
        [this](std::string_view name, int result) { sayUnreadable(claimedPath(), name, result); });
}

std::span<const DeviceFamily* const> CdcDriver::families() const {
    return cdcFamilies;
}

void CdcDriver::prepareLink() {
    ports_.setDefaultSettings(bootloaderLine);
    boot_.begin(static_cast<const CdcFamily*>(selectedFamily()), familyNameSetting());
}

void CdcDriver::startLink() {
    watchLink();
}

void CdcDriver::watchLink() {
    if (target_.linkMode != 0) {
        // Still there, and still the same device: an instrument that restarts into its
        // bootloader comes back under the same node name, but with another product id and bus
        // address.
        if (stillThere()) return;
        lose();
    }
    const auto port = std::static_pointer_cast<SerialPort>(claim());
    if (!port) return;
    channel_.attach(port);
    const int mode = inBootloader(*port) ? 1 : -1;
    if (ProtocolTrace* trace = context().trace)
        trace->note("found " + port->device.path + " at " + port->device.location +
                    (mode > 0 ? " (bootloader)" : " (application)") + ", claimed");
    target_.linkMode = mode;
}

void CdcDriver::lose() {
    channel_.detach();
    target_.linkMode = 0;
    target_.connected = 0;
    departed_ = true;
    letGo("device gone");
}

JobLoopDriver::LinkState CdcDriver::linkState() const {
    const int mode = target_.linkMode;
    return {.ready = mode != 0,
            .identified = target_.connected != 0,
            .pauseMs = mode > 0   ? bootloaderPauseMs
                       : mode < 0 ? applicationPauseMs
                                  : searchPause(),
            .paced = mode < 0};
}

template <class Procedure> auto CdcDriver::onPort(Procedure procedure) {
    channel_.purge();
    return procedure();
}

bool CdcDriver::identify() {
    if (target_.linkMode < 0) return onPort([this] { return boot_.checkApplication(); });
    if (!onPort([this] { return boot_.identifyBootloader(); })) return false;
    // Back after a restart (or a replug), the bootloader must be the one it was.
    if (answersAsBefore(claimedPath())) return true;
    target_.connected = 0;
    return false;
}

int CdcDriver::runStep(int code, FirmwareImage* image) {
    // A running application knows one job: switching to its bootloader.
    if (target_.linkMode < 0)
        return code == job::enterBootloader ? onPort([this] { return boot_.startBootloader(); })
                                            : result::cancelled;
    switch (code) {
    case job::erase:
        return onPort([this] { return boot_.eraseTarget(); });
    case job::program:
        return onPort([&] { return boot_.programTarget(image); });
    case job::finish:
        return onPort([&] { return boot_.finishTarget(image); });
    case job::blankCheck:
        return onPort([this] { return boot_.blankCheck(); });
    case job::verify:
        return onPort([&] { return boot_.verifyTarget(image); });
    case job::startApplication:
        return onPort([this] { return boot_.startApplication(); });
    default: // switching to the bootloader: it runs already
        return result::cancelled;
    }
}

void CdcDriver::closeLink() {
    channel_.detach();
    UsbDriver::closeLink();
}

void CdcDriver::resetTarget() {
    target_.reset();
    departed_ = false;
    forgetSearch();
}

std::unique_ptr<TransportDriver> makeCdcDriver(DriverContext& context) {
    return std::make_unique<CdcDriver>(context);
}

} // namespace fwup
