#include "driver/usb_tracker.h"

namespace fwup {

std::optional<std::size_t> UsbTracker::find(const std::vector<LinkEntry>& products,
                                            const std::optional<DeviceSelector>& chosen) {
    std::lock_guard lock(mutex_);
    if (followed_) {
        for (std::size_t i = 0; i < products.size(); ++i)
            if (sameDevice(*followed_, products[i].device)) {
                // A serial number it did not report before stays with it from now on.
                if (followed_->serial.empty()) followed_->serial = products[i].device.serial;
                followed_->path = products[i].device.path;
                followed_->usb = products[i].device.usb;
                return i;
            }
        return std::nullopt;
    }
    // Once several were there, only the user's choice decides, even when some have gone since.
    if (severalSaid_ && !chosen) return std::nullopt;
    std::vector<DeviceIdentity> devices;
    for (const LinkEntry& entry : products)
        devices.push_back(entry.device);
    const InstrumentChoice choice = chooseInstrument(devices, chosen);
    switch (choice.verdict) {
    case InstrumentChoice::Verdict::chosen:
        followed_ = devices[choice.chosen];
        return choice.chosen;
    case InstrumentChoice::Verdict::several:
        // Said once; the choice comes back as `chosen` in a later pass.
        if (!severalSaid_ && several_) {
            std::vector<LinkEntry> fitting;
            for (std::size_t i : choice.fitting)
                fitting.push_back(products[i]);
            several_(fitting);
        }
        severalSaid_ = true;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::optional<DeviceIdentity> UsbTracker::followed() const {
    std::lock_guard lock(mutex_);
    return followed_;
}

bool UsbTracker::answersAsBefore(std::string_view name, unsigned bootloaderVersion) {
    if (!answeredAs_) answeredAs_.emplace(std::string(name), bootloaderVersion);
    return answeredAs_->first == name && answeredAs_->second == bootloaderVersion;
}

void UsbTracker::reset() {
    std::lock_guard lock(mutex_);
    followed_.reset();
    severalSaid_ = false;
    answeredAs_.reset();
}

} // namespace fwup
