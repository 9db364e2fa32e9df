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

bool HidChannel::open() {
    const auto record = device();
    if (!record) return false;
    const OpenResult opened = record->io.open(record->devicePath);
    if (opened == OpenResult::accessDenied)
        context_.notices.accessRefused(record->devicePath,
                                       accessRefusedText(record->devicePath, record->usb));
    if (ProtocolTrace* trace = context_.trace)
        trace->note((opened == OpenResult::opened ? "open " : "cannot open ") + record->devicePath);
    return opened == OpenResult::opened;
}

void HidChannel::close() {
    const auto record = device();
    if (!record || !record->isOpen()) return;
    record->io.close();
    if (ProtocolTrace* trace = context_.trace) trace->note("close " + record->devicePath);
}

bool HidChannel::writeReport(std::span<const std::uint8_t> payload) {
    return hidWriteReport(device().get(), payload) == payload.size();
}

bool HidChannel::readReport(std::span<std::uint8_t> destination, std::uint32_t timeoutMs) {
    return hidReadReport(device().get(), destination, timeoutMs) == destination.size();
}

std::size_t HidChannel::discardInput() {
    return hidDiscardInput(device().get());
}

LinkEntry linkEntryOf(const HidDevice& device) {
    return {device.name, device.devicePath, device.usb,
            "input report " + std::to_string(device.inputReportLength) + " bytes, output report " +
                std::to_string(device.outputReportLength) + " bytes"};
}

HidDriver::HidDriver(DriverContext& context)
    : JobLoopDriver(context), channel_(devices_, target_, context), reports_(channel_, target_),
      boot_(reports_, channel_, target_, context.job, context.package.currentDescriptor) {
    reports_.setTrace(context.trace);
    boot_.onUnreadableFirmware([this](std::string_view name, int result) {
        const auto device = devices_.device(target_.selectedIndex);
        sayUnreadable(device ? device->devicePath : "?", name, result);
    });
}

std::span<const DeviceFamily* const> HidDriver::families() const {
    static const DeviceFamily* const list[] = {&multimeterFamily(), &masFamily()};
    return list;
}

std::vector<LinkEntry> HidDriver::listLinks() {
    devices_.setRequiredUsagePage(vendorUsagePage);
    devices_.enumerateHidDevices();
    std::vector<LinkEntry> links;
    for (int i = 0; i < devices_.hidDevicePresence(); ++i)
        if (const auto device = devices_.device(i)) links.push_back(linkEntryOf(*device));
    return links;
}

std::optional<LinkEntry> HidDriver::currentLink() const {
    if (const auto device = devices_.device(target_.selectedIndex)) return linkEntryOf(*device);
    return std::nullopt;
}

void HidDriver::prepareLink(int) {
    devices_.setRequiredUsagePage(vendorUsagePage);
    if (hidEnumerated_ == 0) hidEnumerated_ = devices_.enumerateHidDevices();
    // The instrument's product ids; an entry that is missing or no number matches nothing.
    productIds_.clear();
    for (const int id : {408, 409})
        productIds_.push_back(numberSetting(id));
    boot_.begin(static_cast<const HidFamily*>(selectedFamily()), familyNameSetting(),
                [this](const std::string& reason) {
                    const auto device = devices_.device(target_.selectedIndex);
                    const std::string path = device ? device->devicePath : "?";
                    context().notices.unusable(path, "The instrument at " + path +
                                                         " cannot be updated: " + reason + ".");
                    if (ProtocolTrace* trace = context().trace)
                        trace->note("not usable: " + reason);
                });
}

// The index only seeds the search, which replaces it with the instrument's slot.
void HidDriver::startLink(int portIndex) {
    target_.selectedIndex = portIndex;
    hidFindDevice();
}

void HidDriver::watchLink() {
    hidFindDevice();
}

// The instrument found before is still there when it can be opened and is the same device (a
// device that re-enumerated under the same node is another one).
bool HidDriver::stillThere(int index) {
    const auto device = devices_.device(index);
    if (!device || device->isOpen()) return false;
    if (devices_.openHidDevice(index) != OpenResult::opened) return false;
    abortHidIo(*device);
    devices_.closeHidDevice(index);
    return !device->presence || device->presence();
}

void HidDriver::hidFindDevice() {
    ProtocolTrace* trace = context().trace;
    if (target_.deviceFound) {
        if (stillThere(target_.selectedIndex)) return;
        target_.deviceFound = 0;
        target_.identified = 0;
        if (trace) trace->note("instrument lost");
        return;
    }
    devices_.closeAllHidDevices();
    devices_.enumerateHidDevices();
    const int count = devices_.hidDevicePresence();
    for (int i = 0; i < count; ++i) {
        const auto device = devices_.device(i);
        if (!device || device->usb.vendorId != lmrVendorId ||
            std::find(productIds_.begin(), productIds_.end(), device->usb.productId) ==
                productIds_.end())
            continue;
        target_.outputPayload = payloadOf(device->outputReportLength);
        target_.inputPayload = payloadOf(device->inputReportLength);
        target_.selectedIndex = i;
        target_.deviceFound = 1;
        if (trace)
            trace->note("found " + device->devicePath + " (" + idsText(device->usb) + ", " +
                        linkEntryOf(*device).details + ")");
        return;
    }
}

JobLoopDriver::LinkState HidDriver::linkState() const {
    const bool found = target_.deviceFound != 0;
    return {found, found ? 100u : 10u};
}

bool HidDriver::identify() {
    return boot_.hidIdentifyTarget();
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
        return boot_.touchTarget();
    }
}

void HidDriver::abortIo() {
    if (const auto device = devices_.device(target_.selectedIndex)) {
        if (ProtocolTrace* trace = context().trace) trace->note("abort " + device->devicePath);
        abortHidIo(*device);
    }
}

void HidDriver::closeLink() {
    devices_.closeAllHidDevices();
    hidEnumerated_ = 0;
}

void HidDriver::resetTarget() {
    target_.reset();
    boot_.forgetTarget();
}

std::unique_ptr<TransportDriver> makeHidDriver(DriverContext& context) {
    return std::make_unique<HidDriver>(context);
}

} // namespace fwup
