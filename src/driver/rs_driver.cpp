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
    boot_.onUnreadableFirmware(
        [this](std::string_view name, int result) { sayUnreadable(portPath_, name, result); });
}

std::span<const DeviceFamily* const> RsDriver::families() const {
    return rsFamilies;
}

std::vector<std::string> RsDriver::connectionEntries() {
    ports_.setDefaultSettings(bootloaderLine);
    // The job thread finds the flag set and keeps this table, so the chosen index stays valid.
    if (ports_.enumerated() == 0) ports_.setEnumerated(ports_.enumeratePorts());
    std::vector<std::string> entries;
    for (int i = 0; i < ports_.count(); ++i) {
        const std::shared_ptr<SerialPort> port = ports_.port(i);
        entries.push_back(port ? port->portName.substr(0, connectionEntryLength) : std::string());
    }
    return entries;
}

int RsDriver::usePort(std::string_view path, std::string& problem) {
    // Shown as the path below /dev ("ttyUSB0", "pts/3"), or the whole path elsewhere; the
    // path's last part where that would not fit a record.
    std::string name(path.starts_with("/dev/") ? path.substr(5) : path);
    if (name.size() > maxPortNameLength) name.clear();
    const int index = ports_.addPort(portPathFromUser(path), name);
    if (index < 0) problem = "cannot use port " + std::string(path) + " (path too long)";
    return index;
}

std::optional<LinkEntry> RsDriver::currentLink() const {
    if (const auto port = ports_.port(portIndex_.load())) return linkEntryOf(*port);
    return std::nullopt;
}

void RsDriver::prepareLink(int portIndex) {
    ports_.setDefaultSettings(bootloaderLine);
    if (ports_.enumerated() == 0) ports_.setEnumerated(ports_.enumeratePorts());
    ports_.applyPortSettings(portIndex, bootloaderLine);
    boot_.begin(static_cast<const RsFamily*>(selectedFamily()), familyNameSetting());
}

void RsDriver::startLink(int portIndex) {
    target_.portIndex = portIndex;
    portIndex_ = portIndex;
    if (const auto port = ports_.port(portIndex)) portPath_ = port->devicePath;
    watchLink();
}

// Opens the port once and keeps it; while nobody answers, stale bytes are dropped before each
// identify. A port that hung up or whose device went away (a USB adapter pulled; plugged back it
// is another device, under the same path) is closed, and opened again at its path once it is back.
void RsDriver::watchLink() {
    if (target_.portOpen) {
        const auto port = ports_.port(target_.portIndex);
        if (port && !port->io.hungUp() && port->io.present()) {
            if (!target_.identified) channel_.purge();
            return;
        }
        lose();
    }
    if (relist_) {
        // The table's record knows the device as it was; the one back at the path is new.
        ports_.setEnumerated(ports_.enumeratePorts());
        const int index = ports_.indexOf(portPath_);
        if (index < 0) return;
        ports_.applyPortSettings(index, bootloaderLine);
        target_.portIndex = index;
        portIndex_ = index;
        relist_ = false;
    }
    std::shared_ptr<SerialPort> port = ports_.port(target_.portIndex);
    if (!port) return;
    const OpenResult opened = ports_.openPort(target_.portIndex);
    if (opened == OpenResult::accessDenied)
        context().notices.accessRefused(port->devicePath,
                                        accessRefusedText(port->devicePath, port->usb));
    if (port->isOpen()) {
        if (ProtocolTrace* trace = context().trace) trace->note("open " + port->devicePath);
        channel_.attach(std::move(port));
        target_.portOpen = 1;
    }
}

void RsDriver::lose() {
    channel_.detach();
    ports_.closePort(target_.portIndex);
    target_.portOpen = 0;
    target_.identified = 0;
    relist_ = true;
    context().package.currentDescriptor.forgetTarget();
    if (ProtocolTrace* trace = context().trace) trace->note("port gone: " + portPath_);
}

JobLoopDriver::LinkState RsDriver::linkState() const {
    const bool open = target_.portOpen != 0;
    return {open, open ? 100u : 10u};
}

bool RsDriver::identify() {
    return boot_.identifyBootloader();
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
    if (const auto port = ports_.port(portIndex_.load())) {
        if (ProtocolTrace* trace = context().trace) trace->note("abort " + port->devicePath);
        abortPortIo(*port);
    }
}

void RsDriver::closeLink() {
    if (ProtocolTrace* trace = context().trace; trace && target_.portOpen) trace->note("close");
    channel_.detach();
    ports_.closeAllPorts();
    ports_.setEnumerated(0);
}

void RsDriver::resetTarget() {
    target_.reset();
    relist_ = false;
}

std::unique_ptr<TransportDriver> makeRsDriver(DriverContext& context) {
    return std::make_unique<RsDriver>(context);
}

} // namespace fwup
