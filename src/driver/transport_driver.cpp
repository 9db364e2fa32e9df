/*
 * Holds what every transport driver shares: descriptor reads and writes passed to the family
 * chosen by string 406, result messages from the transport's result table, the device choice kept
 * under a mutex, and the notices a job thread gives while it looks for its instrument.
 * selectFamily stores the family with release ordering and selectedFamily loads it with acquire,
 * so other threads see the job thread's choice. makeSelectedDriver picks the first driver whose
 * name begins string 407.
 */
#include "driver/transport_driver.h"

#include "driver/report_result.h"
#include "family/device_family.h"
#include "link/device_directory.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace fwup {

int TransportDriver::readImageDescriptor(FirmwareImage& image, ImageDescriptor& descriptor,
                                         int withMinimum) const {
    const DeviceFamily* family = selectedFamily();
    // Gives -1 while no family is selected, including when none matched string 406.
    return family ? family->readImageDescriptor(image, descriptor, withMinimum) : -1;
}

int TransportDriver::writeImageDescriptor(FirmwareImage& image,
                                          const ImageDescriptor& descriptor) const {
    const DeviceFamily* family = selectedFamily();
    return family ? family->writeImageDescriptor(image, descriptor) : -1;
}

int TransportDriver::reportResult(int code, std::uint32_t value1, std::uint32_t value2,
                                  int show) const {
    return fwup::reportResult(resultTable(), code, value1, value2, show,
                              context_.package.currentDescriptor.get().fileChecksum);
}

std::string TransportDriver::resultText(int code, std::uint32_t value1, std::uint32_t value2,
                                        std::uint32_t fileChecksum) const {
    std::string text = resultMessage(resultTable(), code, value1, value2, fileChecksum);
    // Drops trailing line breaks so the message fits on one line; for example, "Erase failed\r\n"
    // becomes "Erase failed".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool TransportDriver::usePort(std::string_view, std::string& problem) {
    // Refuses every path; the path itself is never looked at.
    problem = "this updater finds its instrument by itself (by its USB ids); it takes no port";
    return false;
}

void TransportDriver::choose(DeviceSelector selector) {
    std::lock_guard lock(choiceMutex_);
    choice_ = std::move(selector);
}

std::optional<DeviceSelector> TransportDriver::choice() const {
    std::lock_guard lock(choiceMutex_);
    // Returns a copy taken under the mutex, so a choice made at the same time on another thread is
    // seen either whole or not at all.
    return choice_;
}

int TransportDriver::numberSetting(int id) const {
    return parseSettingNumber(context_.resources.string(id).value_or("")).value_or(-1);
}

std::string TransportDriver::familyNameSetting() const {
    // Cut to 63 characters, which is what a 64-byte buffer holds with its terminator.
    return context_.resources.string(406).value_or("").substr(0, 63);
}

bool TransportDriver::refusedAfterOpening(const std::string& devicePath, UsbIds usb,
                                          OpenResult opened) const {
    context_.notices.opened(devicePath, usb, opened);
    // A device that has gone since it was listed makes the shared directory list again.
    if (opened == OpenResult::notFound) context_.devices.invalidate();
    // Returns true only for a real refusal; a successful open and a vanished device both return
    // false.
    return opened != OpenResult::opened && opened != OpenResult::notFound;
}

void TransportDriver::sayLookingFor(const std::optional<DeviceSelector>& chosen,
                                    const std::vector<LinkEntry>& present) const {
    if (chosen) {
        std::string text = "No instrument matches " + selectorText(*chosen) + "; ";
        if (present.empty()) text += "none of the product is there";
        for (std::size_t i = 0; i < present.size(); ++i) {
            const DeviceIdentity& d = present[i].device;
            // Names the device by its USB location when it has one, else by its path. For serial
            // 123 at location 1-2, followed by a device with neither serial nor location at path
            // P, the text reads "present: sn:123 (usb:1-2), P".
            const std::string place = d.location.empty() ? d.path : "usb:" + d.location;
            text += (i == 0 ? "present: " : ", ") +
                    (d.serial.empty() ? place : "sn:" + printable(d.serial) + " (" + place + ")");
        }
        context_.notices.waitingFor(text + ".", "no instrument matches " + selectorText(*chosen));
        return;
    }
    // Several there with nothing to choose by are said as such (Notices::severalFound).
    if (!present.empty()) return;
    const std::string product =
        printable(context_.resources.string(403).value_or("instrument").substr(0, 63));
    context_.notices.waitingFor("No " + product + " found; waiting for one to be connected.",
                                "no " + product + " was found");
}

void TransportDriver::sayMissing(const std::string& path) const {
    context_.notices.waitingFor(path + " does not exist; waiting for it to appear.",
                                path + " does not exist");
}

void TransportDriver::sayOpened(const std::string& path) const {
    context_.notices.waitingFor("", "nothing answered on " + path);
}

void TransportDriver::sayUnreadable(const std::string& devicePath, std::string_view bootloaderName,
                                    int familyResult) const {
    context_.notices.unreadable(devicePath, "The instrument at " + devicePath + " answers as \"" +
                                                printable(bootloaderName) +
                                                "\", but its firmware's data could not be read (" +
                                                resultText(familyResult, 0, 0, 0) +
                                                "); trying again.");
}

const DeviceFamily* TransportDriver::selectFamily() {
    const std::string wanted = familyNameSetting();
    const DeviceFamily* chosen = nullptr;
    for (const DeviceFamily* family : families())
        if (family->namedBy(wanted)) {
            chosen = family;
            break;
        }
    // Stores null as well when nothing matches, so a family chosen by an earlier job thread does
    // not stay selected.
    family_.store(chosen, std::memory_order_release);
    return chosen;
}

bool driverNameMatches(std::string_view driverName, std::string_view text) {
    // The setting text must begin with the driver name: the name "RS" matches "rs232" but does not
    // match "R".
    return startsWithIgnoreCase(text, driverName);
}

std::unique_ptr<TransportDriver> makeSelectedDriver(std::span<const DriverEntry> list,
                                                    DriverContext& context) {
    const std::string wanted = context.resources.string(407).value_or("").substr(0, 63);
    for (const DriverEntry& entry : list)
        if (driverNameMatches(entry.name, wanted))
            return entry.make ? entry.make(context) : nullptr;
    return nullptr;
}

} // namespace fwup
