#include "driver/cdc_driver.h"

#include "family/dosemeter_family.h"
#include "image/firmware_image.h"

namespace fwup {

namespace {

const DosemeterFamily dosemeter;
const DeviceFamily* const cdcFamilies[] = {&dosemeter};

// The string-table entries that name the instrument's USB product ids.
constexpr int bootloaderProductString = 408;
constexpr int applicationProductString = 409;

// How long a pass pauses: a bootloader is identified about ten times a second, a running
// application asked about once a second, and while nothing is there the ports are looked
// through again and again.
constexpr unsigned bootloaderPauseMs = 100;
constexpr unsigned applicationPauseMs = 1000;
constexpr unsigned searchPauseMs = 10;

} // namespace

CdcDriver::CdcDriver(DriverContext& context)
    : JobLoopDriver(context),
      boot_(protocol_, context.job, context.package.currentDescriptor, target_) {
    channel_.setTrace(context.trace);
    protocol_.setTrace(context.trace);
    boot_.onUnreadableFirmware([this](std::string_view name, int result) {
        const auto port = ports_.port(target_.portIndex);
        sayUnreadable(port ? port->devicePath : "?", name, result);
    });
}

std::span<const DeviceFamily* const> CdcDriver::families() const {
    return cdcFamilies;
}

std::optional<LinkEntry> CdcDriver::currentLink() const {
    std::lock_guard lock(foundMutex_);
    return found_;
}

void CdcDriver::prepareLink(int portIndex) {
    ports_.setDefaultSettings(bootloaderLine);
    if (ports_.enumerated() == 0) ports_.setEnumerated(ports_.enumeratePorts());
    // The index handed in (string 408) need not lie within the table: then nothing is set.
    ports_.applyPortSettings(portIndex, bootloaderLine);
    boot_.begin(static_cast<const CdcFamily*>(selectedFamily()), familyNameSetting());
}

void CdcDriver::startLink(int portIndex) {
    // Used only until discovery replaces it; nothing is read through it before.
    target_.portIndex = portIndex;
    watchLink();
}

void CdcDriver::watchLink() {
    if (target_.linkMode != 0) {
        // Still there, and still the same device: an instrument that restarts into its
        // bootloader comes back under the same node name, but with another product id and bus
        // address.
        const auto port = ports_.port(target_.portIndex);
        if (port && !port->isOpen() && port->io.present()) return;
        lose();
    }
    discover();
}

void CdcDriver::discover() {
    ports_.closeAllPorts();
    ports_.setEnumerated(ports_.enumeratePorts());
    const int bootloaderId = numberSetting(bootloaderProductString);
    const int applicationId = numberSetting(applicationProductString);
    for (int i = 0; i < ports_.count() && i < static_cast<int>(maxPorts); ++i) {
        const auto port = ports_.port(i);
        if (!port || port->usb.vendorId != lmrVendorId) continue;
        const int mode = port->usb.productId == bootloaderId    ? 1
                         : port->usb.productId == applicationId ? -1
                                                                : 0;
        if (mode == 0) continue;
        target_.portIndex = i;
        portIndex_ = i;
        {
            std::lock_guard lock(foundMutex_);
            found_ = linkEntryOf(*port);
        }
        if (ProtocolTrace* trace = context().trace)
            trace->note("found " + port->devicePath +
                        (mode > 0 ? " (bootloader)" : " (application)"));
        target_.linkMode = mode;
        return;
    }
}

void CdcDriver::lose() {
    target_.linkMode = 0;
    target_.connected = 0;
    departed_ = true;
    context().package.currentDescriptor.forgetTarget();
    if (ProtocolTrace* trace = context().trace) trace->note("device gone");
}

JobLoopDriver::LinkState CdcDriver::linkState() const {
    const int mode = target_.linkMode;
    return {mode != 0, mode > 0   ? bootloaderPauseMs
                       : mode < 0 ? applicationPauseMs
                                  : searchPauseMs};
}

template <class Procedure> auto CdcDriver::withPort(Procedure procedure) {
    const int index = target_.portIndex;
    ProtocolTrace* trace = context().trace;
    std::shared_ptr<SerialPort> port = ports_.port(index);
    bool opened = false;
    if (port) {
        if (ports_.openPort(index) == OpenResult::accessDenied)
            context().notices.accessRefused(port->devicePath,
                                            accessRefusedText(port->devicePath, port->usb));
        opened = port->isOpen();
    }
    if (opened) {
        if (trace) trace->note("open " + port->devicePath);
        channel_.attach(port);
        // Whatever came while the port was closed answers no request of this procedure.
        channel_.purge();
    }
    // A port that could not be opened leaves the channel without one: every transfer fails.
    auto result = procedure();
    channel_.detach();
    if (opened) {
        ports_.closePort(index);
        if (trace) trace->note("close " + port->devicePath);
    }
    return result;
}

bool CdcDriver::identify() {
    if (target_.linkMode > 0) return withPort([this] { return boot_.identifyBootloader(); });
    return withPort([this] { return boot_.checkApplication(); });
}

int CdcDriver::runStep(int code, FirmwareImage* image) {
    // A running application knows one job: switching to its bootloader.
    if (target_.linkMode < 0)
        return code == job::enterBootloader ? withPort([this] { return boot_.startBootloader(); })
                                            : result::cancelled;
    switch (code) {
    case job::erase:
        return withPort([this] { return boot_.eraseTarget(); });
    case job::program:
        // Without an image there is nothing to send: the port is not touched.
        if (!image) return boot_.programTarget(nullptr);
        return withPort([&] { return boot_.programTarget(image); });
    case job::finish:
        return withPort([&] { return boot_.finishTarget(image); });
    case job::blankCheck:
        return withPort([this] { return boot_.blankCheck(); });
    case job::verify:
        return withPort([&] { return boot_.verifyTarget(image); });
    case job::startApplication:
        return withPort([this] { return boot_.startApplication(); });
    default: // switching to the bootloader: it runs already
        return result::cancelled;
    }
}

void CdcDriver::abortIo() {
    const auto port = ports_.port(portIndex_.load());
    // Between procedures the port is closed and nothing is under way (cancelJob keeps asking
    // until the loop has taken the cancel).
    if (!port || !port->isOpen()) return;
    if (ProtocolTrace* trace = context().trace) trace->note("abort " + port->devicePath);
    abortPortIo(*port);
}

void CdcDriver::closeLink() {
    channel_.detach();
    ports_.closeAllPorts();
    ports_.setEnumerated(0);
}

void CdcDriver::resetTarget() {
    target_.reset();
    departed_ = false;
}

std::unique_ptr<TransportDriver> makeCdcDriver(DriverContext& context) {
    return std::make_unique<CdcDriver>(context);
}

} // namespace fwup
