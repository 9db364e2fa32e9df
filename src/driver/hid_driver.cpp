/*
 * Implements the HID transport driver. HidChannel forwards each report write, read and input
 * discard to the device the driver holds claimed, fetching it anew through the stored callback on
 * every call. HidDriver wires the channel, the report layer and the bootloader commands together
 * in its constructor and sets the family and the unusable-instrument notice in prepareLink. On its
 * job thread it claims the device in watchLink, recording its report payload lengths, then
 * identifies it and hands each job step code to the matching bootloader command. resetTarget
 * clears the target record, the bootloader's pending state and the search together.
 */
#include "driver/hid_driver.h"

#include "driver/report_result.h"
#include "family/meter_family.h"

#include <algorithm>
#include <cstdio>

namespace fwup {

namespace {

// Formats the ids as four-digit lowercase hex joined by a colon, e.g. vendor 0x1234 and product
// 0xAB give "1234:00ab"; 16 bytes leave room for the 9 characters and the NUL.
std::string idsText(const UsbIds& usb) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", usb.vendorId, usb.productId);
    return text;
}

// A report length less its report id byte (0 for a device without such reports).
std::uint16_t payloadOf(std::uint32_t reportLength) {
    // Clamping first keeps the subtraction from wrapping: a length of 0 becomes 1 and yields 0, a
    // 65-byte report yields 64, and anything above 0x10000 is capped at 0xFFFF so it fits the
    // 16-bit field.
    return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(reportLength, 1, 0x10000) - 1);
}

} // namespace

bool HidChannel::writeReport(std::span<const std::uint8_t> payload) {
    // A write counts only when the device took the whole payload; a short write is a failure.
    return hidWriteReport(device_().get(), payload) == payload.size();
}

bool HidChannel::readReport(std::span<std::uint8_t> destination, std::uint32_t timeoutMs) {
    // A read succeeds only when exactly destination.size() bytes came back.
    return hidReadReport(device_().get(), destination, timeoutMs) == destination.size();
}

std::size_t HidChannel::discardInput() {
    return hidDiscardInput(device_().get());
}

// Member order matters: channel_ captures this and serves reports_, which boot_ uses in turn, so
// they are built after devices_ and target_ in declaration order.
HidDriver::HidDriver(DriverContext& context)
    : UsbDriver(context, devices_),
      channel_([this] { return std::static_pointer_cast<HidDevice>(claimed()); }),
      reports_(channel_, target_),
      boot_(reports_, target_, context.job, context.package.currentDescriptor) {
    // Only devices on the vendor-defined usage page are taken as candidates.
    devices_.setRequiredUsagePage(vendorUsagePage);
    reports_.setTrace(context.trace);
    boot_.onUnreadableFirmware(
        [this](std::string_view name, int result) { sayUnreadable(claimedPath(), name, result); });
}

std::span<const DeviceFamily* const> HidDriver::families() const {
    static const DeviceFamily* const list[] = {&multimeterFamily(), &masFamily()};
    return list;
}

void HidDriver::prepareLink() {
    // The family is chosen when the link is prepared; the callback reports an unusable instrument
    // both as a notice for its claimed path and as a trace note.
    boot_.begin(static_cast<const HidFamily*>(selectedFamily()), familyNameSetting(),
                [this](const std::string& reason) {
                    const std::string path = claimedPath();
                    context().notices.unusable(path, "The instrument at " + path +
                                                         " cannot be updated: " + reason + ".");
                    if (ProtocolTrace* trace = context().trace)
                        trace->note("not usable: " + reason);
                });
}

void HidDriver::startLink() {
    watchLink();
}

void HidDriver::watchLink() {
    if (target_.deviceFound) {
        // Still there, and still the same device: one that re-enumerated under the same node is
        // another one.
        if (!stillThere()) lose();
        return;
    }
    // No device held yet: when none can be claimed, the next watch tries again.
    const auto device = std::static_pointer_cast<HidDevice>(claim());
    if (!device) return;
    // The payload lengths are stored before deviceFound is set, so the identify that follows
    // checks this device's report lengths.
    target_.outputPayload = payloadOf(device->caps.outputReportLength);
    target_.inputPayload = payloadOf(device->caps.inputReportLength);
    target_.deviceFound = 1;
    if (ProtocolTrace* trace = context().trace)
        trace->note("found " + device->device.path + " at " + device->device.location + " (" +
                    idsText(device->device.usb) + ", " + devices_.entryOf(*device).details +
                    "), claimed");
}

void HidDriver::lose() {
    // Clearing both flags makes linkState report the link as not ready, so the search pause
    // applies again.
    target_.deviceFound = 0;
    target_.identified = 0;
    letGo("instrument lost");
}

JobLoopDriver::LinkState HidDriver::linkState() const {
    const bool found = target_.deviceFound != 0;
    // Once a device is found, rounds are spaced by bootloaderPauseMs; while searching, by
    // searchPause().
    return {.ready = found,
            .identified = target_.identified != 0,
            .pauseMs = found ? bootloaderPauseMs : searchPause()};
}

bool HidDriver::identify() {
    if (!boot_.hidIdentifyTarget()) return false;
    // Back after a replug, the bootloader must be the one it was.
    if (answersAsBefore(claimedPath())) return true;
    // A different bootloader after a replug counts as not identified, even though
    // hidIdentifyTarget had set identified to 1.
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

void HidDriver::resetTarget() {
    // Cleared together so no flash layout, pending unanswered erase or search position outlives
    // the reset.
    target_.reset();
    boot_.forgetTarget();
    forgetSearch();
}

std::unique_ptr<TransportDriver> makeHidDriver(DriverContext& context) {
    return std::make_unique<HidDriver>(context);
}

} // namespace fwup
