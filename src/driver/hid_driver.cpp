#include "driver/hid_driver.h"

#include "driver/report_result.h"
#include "family/meter_family.h"

#include <algorithm>
#include <cstdio>

namespace fwup {

namespace {

std::string idsText(const UsbIds& usb) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", usb.vendorId, usb.productId);
    return text;
}

// A report length less its report id byte (0 for a device without such reports).
std::uint16_t payloadOf(std::uint32_t reportLength) {
    return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(reportLength, 1, 0x10000) - 1);
}

} // namespace

bool HidChannel::writeReport(std::span<const std::uint8_t> payload) {
    return hidWriteReport(device().get(), payload) == payload.size();
}

bool HidChannel::readReport(std::span<std::uint8_t> destination, std::uint32_t timeoutMs) {
    return hidReadReport(device().get(), destination, timeoutMs) == destination.size();
}

std::size_t HidChannel::discardInput() {
    return hidDiscardInput(device().get());
}

HidDriver::HidDriver(DriverContext& context)
    : JobLoopDriver(context), channel_(devices_, target_), reports_(channel_, target_),
      boot_(reports_, target_, context.job, context.package.currentDescriptor) {
    reports_.setTrace(context.trace);
    boot_.onUnreadableFirmware([this](std::string_view name, int result) {
        const auto device = devices_.record(target_.selectedIndex);
        sayUnreadable(device ? device->device.path : "?", name, result);
    });
}

std::span<const DeviceFamily* const> HidDriver::families() const {
    static const DeviceFamily* const list[] = {&multimeterFamily(), &masFamily()};
    return list;
}

std::vector<LinkEntry> HidDriver::listLinks() {
    devices_.setRequiredUsagePage(vendorUsagePage);
    devices_.enumerate(context().devices);
    return devices_.entries();
}

std::optional<LinkEntry> HidDriver::currentLink() const {
    return tracker_.followedLink();
}

std::vector<int> HidDriver::productIdSettings() const {
    return {numberSetting(408), numberSetting(409)};
}

std::pair<std::vector<int>, std::vector<LinkEntry>> HidDriver::listProducts() {
    devices_.closeAll();
    devices_.enumerate(context().devices);
    std::vector<int> slots;
    std::vector<LinkEntry> products;
    for (int i = 0; i < devices_.count(); ++i) {
        const auto device = devices_.record(i);
        if (!device || device->device.usb.vendorId != lmrVendorId ||
            std::find(productIds_.begin(), productIds_.end(), device->device.usb.productId) ==
                productIds_.end())
            continue;
        slots.push_back(i);
        products.push_back(devices_.entryOf(*device));
    }
    return {std::move(slots), std::move(products)};
}

std::vector<LinkEntry> HidDriver::listInstruments() {
    devices_.setRequiredUsagePage(vendorUsagePage);
    productIds_ = productIdSettings();
    return listProducts().second;
}

void HidDriver::prepareLink() {
    devices_.setRequiredUsagePage(vendorUsagePage);
    productIds_ = productIdSettings();
    boot_.begin(static_cast<const HidFamily*>(selectedFamily()), familyNameSetting(),
                [this](const std::string& reason) {
                    const auto device = devices_.record(target_.selectedIndex);
                    const std::string path = device ? device->device.path : "?";
                    context().notices.unusable(path, "The instrument at " + path +
                                                         " cannot be updated: " + reason + ".");
                    if (ProtocolTrace* trace = context().trace)
                        trace->note("not usable: " + reason);
                });
    tracker_.onSeveral(
        [this](const std::vector<LinkEntry>& found) { context().notices.severalFound(found); });
    tracker_.onLooking(
        [this](const auto& chosen, const auto& present) { sayLookingFor(chosen, present); });
}

void HidDriver::startLink() {
    hidFindDevice();
}

void HidDriver::watchLink() {
    hidFindDevice();
}

void HidDriver::hidFindDevice() {
    if (target_.deviceFound) {
        // Still there, and still the same device: one that re-enumerated under the same node is
        // another one.
        const auto device = devices_.record(target_.selectedIndex);
        if (device && device->isOpen() && !device->io.hungUp() && device->io.present()) return;
        lose();
        return;
    }
    const auto [slots, products] = listProducts();
    const std::optional<std::size_t> at = tracker_.find(products, choice());
    if (!at) return;
    const int index = slots[*at];
    const auto device = devices_.record(index);
    if (!takeInstrument(products[*at].device)) {
        refused_ = true;
        return;
    }
    // The claim: the device stays open, and this program's alone, while the instrument is there.
    const OpenResult opened = devices_.open(index);
    instrumentOpened(opened == OpenResult::opened);
    refused_ = refusedAfterOpening(device->device.path, device->device.usb, opened);
    ProtocolTrace* trace = context().trace;
    if (opened != OpenResult::opened) {
        if (trace) trace->note("cannot open " + device->device.path);
        return;
    }
    sayOpened(device->device.path);
    target_.outputPayload = payloadOf(device->caps.outputReportLength);
    target_.inputPayload = payloadOf(device->caps.inputReportLength);
    target_.selectedIndex = index;
    target_.deviceFound = 1;
    linkOpened();
    if (trace)
        trace->note("found " + device->device.path + " at " + device->device.location + " (" +
                    idsText(device->device.usb) + ", " + devices_.entryOf(*device).details +
                    "), claimed");
}

void HidDriver::lose() {
    devices_.close(target_.selectedIndex);
    target_.deviceFound = 0;
    target_.identified = 0;
    context().package.currentDescriptor.forgetTarget();
    if (ProtocolTrace* trace = context().trace) trace->note("instrument lost");
}

JobLoopDriver::LinkState HidDriver::linkState() const {
    const bool found = target_.deviceFound != 0;
    // An instrument that may not be opened (no rights, another program's) is tried again less
    // often than one that is not there is looked for.
    return {.ready = found,
            .identified = target_.identified != 0,
            .pauseMs = found      ? 100u
                       : refused_ ? 500u
                                  : 10u};
}

bool HidDriver::identify() {
    if (!boot_.hidIdentifyTarget()) return false;
    // Back after a replug, the bootloader must be the one it was.
    const auto device = devices_.record(target_.selectedIndex);
    if (answersAsBefore(device ? device->device.path : "?")) return true;
    target_.identified = 0;
    return false;
}

int HidDriver::runStep(int code, FirmwareImage* image) {
    switch (code) {
    case job::erase:
        return boot_.hidEraseTarget();
    case job::program:
        return boot_.hidProgramTarget(image);
    case job::finish:
        return boot_.hidFinishTarget();
    case job::blankCheck:
        return boot_.hidBlankCheck();
    case job::verify:
        return boot_.hidVerifyTarget(image);
    case job::startApplication:
        return boot_.hidStartApplication();
    default: // switching to the bootloader: the instrument is only ever seen in it
        return result::success;
    }
}

void HidDriver::abortIo() {
    if (const auto device = devices_.record(target_.selectedIndex)) {
        if (ProtocolTrace* trace = context().trace) trace->note("abort " + device->device.path);
        abortHidIo(*device);
    }
}

void HidDriver::closeLink() {
    devices_.closeAll();
}

void HidDriver::resetTarget() {
    target_.reset();
    refused_ = false;
    boot_.forgetTarget();
    tracker_.reset();
}

std::unique_ptr<TransportDriver> makeHidDriver(DriverContext& context) {
    return std::make_unique<HidDriver>(context);
}

} // namespace fwup
