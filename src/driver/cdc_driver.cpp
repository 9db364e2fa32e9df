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
// application asked (or told to switch) about once a second, and while nothing is there the
// ports are looked through again and again.
constexpr unsigned bootloaderPauseMs = 100;
constexpr unsigned applicationPauseMs = 1000;
constexpr unsigned searchPauseMs = 10;
// An instrument that may not be opened (no rights, another program's) is tried again less often.
constexpr unsigned refusedPauseMs = 500;

} // namespace

CdcDriver::CdcDriver(DriverContext& context)
    : JobLoopDriver(context),
      boot_(protocol_, context.job, context.package.currentDescriptor, target_) {
    channel_.setTrace(context.trace);
    protocol_.setTrace(context.trace);
    boot_.onUnreadableFirmware([this](std::string_view name, int result) {
        const auto port = ports_.record(target_.portIndex);
        sayUnreadable(port ? port->device.path : "?", name, result);
    });
}

std::span<const DeviceFamily* const> CdcDriver::families() const {
    return cdcFamilies;
}

std::vector<LinkEntry> CdcDriver::listLinks() {
    ports_.enumerate(context().devices);
    return ports_.entries();
}

std::optional<LinkEntry> CdcDriver::currentLink() const {
    return tracker_.followedLink();
}

void CdcDriver::prepareLink() {
    ports_.setDefaultSettings(bootloaderLine);
    boot_.begin(static_cast<const CdcFamily*>(selectedFamily()), familyNameSetting());
    tracker_.onSeveral(
        [this](const std::vector<LinkEntry>& found) { context().notices.severalFound(found); });
    tracker_.onLooking(
        [this](const auto& chosen, const auto& present) { sayLookingFor(chosen, present); });
}

void CdcDriver::startLink() {
    target_.portIndex = -1;
    watchLink();
}

void CdcDriver::watchLink() {
    if (target_.linkMode != 0) {
        // Still there, and still the same device: an instrument that restarts into its
        // bootloader comes back under the same node name, but with another product id and bus
        // address.
        const auto port = ports_.record(target_.portIndex);
        if (port && port->isOpen() && !port->io.hungUp() && port->io.present()) return;
        lose();
    }
    discover();
}

std::pair<std::vector<int>, std::vector<LinkEntry>> CdcDriver::listProducts() {
    ports_.closeAll();
    ports_.enumerate(context().devices);
    const int bootloaderId = numberSetting(bootloaderProductString);
    const int applicationId = numberSetting(applicationProductString);
    std::vector<int> slots;
    std::vector<LinkEntry> products;
    for (int i = 0; i < ports_.count() && i < static_cast<int>(maxPorts); ++i) {
        const auto port = ports_.record(i);
        if (!port || port->device.usb.vendorId != lmrVendorId ||
            (port->device.usb.productId != bootloaderId &&
             port->device.usb.productId != applicationId))
            continue;
        slots.push_back(i);
        products.push_back(ports_.entryOf(*port));
    }
    return {std::move(slots), std::move(products)};
}

std::vector<LinkEntry> CdcDriver::listInstruments() {
    return listProducts().second;
}

void CdcDriver::discover() {
    const auto [slots, products] = listProducts();
    const int bootloaderId = numberSetting(bootloaderProductString);
    const std::optional<std::size_t> at = tracker_.find(products, choice());
    if (!at) return;
    const int index = slots[*at];
    const auto port = ports_.record(index);
    if (!takeInstrument(products[*at].device)) {
        refused_ = true;
        return;
    }
    // The claim: the port stays open, and this program's alone, while the instrument is there.
    const OpenResult opened = ports_.open(index);
    instrumentOpened(opened == OpenResult::opened);
    refused_ = refusedAfterOpening(port->device.path, port->device.usb, opened);
    if (opened != OpenResult::opened) return;
    sayOpened(port->device.path);
    channel_.attach(port);
    target_.portIndex = index;
    portIndex_ = index;
    const int mode = port->device.usb.productId == bootloaderId ? 1 : -1;
    if (ProtocolTrace* trace = context().trace)
        trace->note("found " + port->device.path + " at " + port->device.location +
                    (mode > 0 ? " (bootloader)" : " (application)") + ", claimed");
    target_.linkMode = mode;
    linkOpened();
}

void CdcDriver::lose() {
    channel_.detach();
    ports_.close(target_.portIndex);
    target_.linkMode = 0;
    target_.connected = 0;
    departed_ = true;
    context().package.currentDescriptor.forgetTarget();
    if (ProtocolTrace* trace = context().trace) trace->note("device gone");
}

JobLoopDriver::LinkState CdcDriver::linkState() const {
    const int mode = target_.linkMode;
    return {.ready = mode != 0,
            .identified = target_.connected != 0,
            .pauseMs = mode > 0   ? bootloaderPauseMs
                       : mode < 0 ? applicationPauseMs
                       : refused_ ? refusedPauseMs
                                  : searchPauseMs,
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
    const auto port = ports_.record(target_.portIndex);
    if (answersAsBefore(port ? port->device.path : "?")) return true;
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

void CdcDriver::abortIo() {
    const auto port = ports_.record(portIndex_.load());
    // A port that is not open has nothing under way (cancelJob keeps asking until the loop has
    // taken the cancel).
    if (!port || !port->isOpen()) return;
    if (ProtocolTrace* trace = context().trace) trace->note("abort " + port->device.path);
    abortPortIo(*port);
}

void CdcDriver::closeLink() {
    channel_.detach();
    ports_.closeAll();
}

void CdcDriver::resetTarget() {
    target_.reset();
    departed_ = false;
    refused_ = false;
    tracker_.reset();
}

std::unique_ptr<TransportDriver> makeCdcDriver(DriverContext& context) {
    return std::make_unique<CdcDriver>(context);
}

} // namespace fwup
