#include "driver/rs_driver.h"

#include "family/swiftprobe_family.h"
#include "image/firmware_image.h"

namespace fwup {

namespace {

const SwiftprobeFamily swiftprobe;
const DeviceFamily* const rsFamilies[] = {&swiftprobe};

// The dialog shows at most this many characters of a port's name.
constexpr std::size_t connectionEntryLength = 49;

} // namespace

RsDriver::RsDriver(DriverContext& context)
    : JobLoopDriver(context),
      boot_(framing_, context.job, context.package.currentDescriptor, target_) {
    channel_.setTrace(context.trace);
    framing_.setTrace(context.trace);
    boot_.onUnreadableFirmware([this](std::string_view name, int result) {
        const auto port = ports_.record(target_.portIndex);
        sayUnreadable(port ? port->device.path : "?", name, result);
    });
}

std::span<const DeviceFamily* const> RsDriver::families() const {
    return rsFamilies;
}

std::vector<LinkEntry> RsDriver::connectionEntries() {
    ports_.setDefaultSettings(bootloaderLine);
    // The job thread finds the flag set and keeps this table.
    if (ports_.enumerated() == 0) ports_.setEnumerated(ports_.enumerate(context().devices));
    std::vector<LinkEntry> entries = ports_.entries();
    for (LinkEntry& entry : entries)
        entry.name = entry.name.substr(0, connectionEntryLength);
    return entries;
}

std::vector<LinkEntry> RsDriver::listLinks() {
    ports_.setEnumerated(ports_.enumerate(context().devices));
    return ports_.entries();
}

bool RsDriver::usePort(std::string_view path, std::string& problem) {
    // Shown as the path below /dev ("ttyUSB0", "pts/3"), or the whole path elsewhere; the
    // path's last part where that would not fit a record.
    std::string name(path.starts_with("/dev/") ? path.substr(5) : path);
    if (name.size() > maxPortNameLength) name.clear();
    const std::string portPath = portPathFromUser(path);
    if (ports_.addPort(portPath, name) < 0) {
        problem = "cannot use port " + std::string(path) + " (path too long)";
        return false;
    }
    choose({DeviceSelector::Kind::path, portPath});
    return true;
}

std::optional<LinkEntry> RsDriver::currentLink() const {
    if (const auto port = ports_.record(portIndex_.load())) return ports_.entryOf(*port);
    return std::nullopt;
}

void RsDriver::prepareLink() {
    ports_.setDefaultSettings(bootloaderLine);
    if (ports_.enumerated() == 0) ports_.setEnumerated(ports_.enumerate(context().devices));
    boot_.begin(static_cast<const RsFamily*>(selectedFamily()), familyNameSetting());
}

// The port chosen: by its path, or by the place or serial number of the USB adapter behind it
// (the first port it has). It is followed the way it was named: an adapter plugged back comes
// back as another device, under the same path or at the same place.
void RsDriver::startLink() {
    wanted_ = choice();
    // A path nothing lists (a pty) is a port as --port gives it.
    if (wanted_ && wanted_->kind == DeviceSelector::Kind::path &&
        ports_.indexOf(wanted_->value) < 0)
        ports_.addPort(wanted_->value);
    findPort();
    watchLink();
}

// The wanted port in the table as it stands; false while it is not there.
bool RsDriver::findPort() {
    int index = -1;
    for (int i = 0; wanted_ && i < ports_.count() && index < 0; ++i)
        if (const auto port = ports_.record(i); port && selects(*wanted_, port->device)) index = i;
    target_.portIndex = index;
    portIndex_ = index;
    if (index < 0) return false;
    ports_.applyPortSettings(index, bootloaderLine);
    return true;
}

// Opens the port once and keeps it; while nobody answers, stale bytes are dropped before each
// identify. A port that hung up or whose device went away (a USB adapter pulled) is closed and
// looked for again.
void RsDriver::watchLink() {
    if (target_.portOpen) {
        const auto port = ports_.record(target_.portIndex);
        if (port && !port->io.hungUp() && port->io.present()) {
            if (!target_.identified) channel_.purge();
            return;
        }
        lose();
    }
    if (target_.portIndex < 0 || relist_) {
        // The table's record knows the device as it was; one that is back is another.
        ports_.setEnumerated(ports_.enumerate(context().devices));
        if (!findPort()) {
            if (wanted_) sayMissing(selectorText(*wanted_));
            return;
        }
        relist_ = false;
    }
    std::shared_ptr<SerialPort> port = ports_.record(target_.portIndex);
    if (!port) return;
    // A USB serial adapter back under the port's path must be the one first opened: at the same
    // place, with the same serial number.
    if (firstPort_ && !sameDevice(*firstPort_, port->device)) {
        context().notices.otherInstrument(
            port->device.path, "The port " + port->device.path +
                                   " is another adapter than the one first used; waiting for "
                                   "that one.");
        relist_ = true;
        return;
    }
    const OpenResult opened = ports_.open(target_.portIndex);
    context().notices.opened(port->device.path, port->device.usb, opened);
    // Not there (yet), or not the device listed any more: the port is looked for again in the
    // directory, which catches up with the bus.
    if (opened == OpenResult::notFound) {
        relist_ = true;
        sayMissing(port->device.path);
    }
    if (port->isOpen()) {
        sayOpened(port->device.path);
        if (!firstPort_) firstPort_ = port->device;
        if (ProtocolTrace* trace = context().trace) trace->note("open " + port->device.path);
        channel_.attach(std::move(port));
        target_.portOpen = 1;
        linkOpened();
    }
}

void RsDriver::lose() {
    channel_.detach();
    ports_.close(target_.portIndex);
    target_.portOpen = 0;
    target_.identified = 0;
    relist_ = true;
    context().package.currentDescriptor.forgetTarget();
    if (ProtocolTrace* trace = context().trace) trace->note("port gone");
}

JobLoopDriver::LinkState RsDriver::linkState() const {
    const bool open = target_.portOpen != 0;
    return {.ready = open,
            .identified = target_.identified != 0,
            .pauseMs = open ? bootloaderPauseMs : searchPauseMs};
}

bool RsDriver::identify() {
    if (!boot_.identifyBootloader()) return false;
    // A port opened again (after a hang-up, an adapter plugged back) must reach the instrument
    // it reached before.
    const auto port = ports_.record(target_.portIndex);
    if (answersAsBefore(port ? port->device.path : "?")) return true;
    target_.identified = 0;
    return false;
}

int RsDriver::runStep(int code, FirmwareImage* image) {
    switch (code) {
    case job::erase:
        return boot_.eraseTarget();
    case job::program:
        return boot_.programTarget(image);
    case job::finish:
        return boot_.finishTarget(image);
    case job::blankCheck:
        return boot_.blankCheck();
    case job::verify:
        return boot_.verifyTarget(image);
    case job::startApplication:
        return boot_.startApplication();
    default: // switching to the bootloader: an RS instrument is always in it
        return result::success;
    }
}

void RsDriver::abortIo() {
    if (const auto port = ports_.record(portIndex_.load())) {
        if (ProtocolTrace* trace = context().trace) trace->note("abort " + port->device.path);
        port->io.abort();
    }
}

void RsDriver::closeLink() {
    if (ProtocolTrace* trace = context().trace; trace && target_.portOpen) trace->note("close");
    channel_.detach();
    ports_.closeAll();
    ports_.setEnumerated(0);
}

void RsDriver::resetTarget() {
    target_.reset();
    relist_ = false;
    firstPort_.reset();
}

std::unique_ptr<TransportDriver> makeRsDriver(DriverContext& context) {
    return std::make_unique<RsDriver>(context);
}

} // namespace fwup
