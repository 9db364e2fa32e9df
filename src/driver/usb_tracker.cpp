/*
 * Picks the instrument out of each listing of the product's devices and then keeps following it.
 * Once followed_ is set, find matches only by sameDevice. Before that, it refuses to guess after
 * several were reported, asks chooseInstrument, and takes an unchosen lone device only when two
 * listings in a row show it alone. followed_ is read by other threads under mutex_, and reset
 * clears followed_, severalSaid_ and aloneBefore_ together.
 */
#include "driver/usb_tracker.h"

#include <utility>

namespace fwup {

std::optional<std::size_t> UsbTracker::find(const std::vector<LinkEntry>& products,
                                            const std::optional<DeviceSelector>& chosen) {
    std::lock_guard lock(mutex_);
    // While one is followed, no other device is ever taken: a listing without it gives none, even
    // when other devices of the product are in it.
    if (followed_) {
        for (std::size_t i = 0; i < products.size(); ++i)
            if (sameDevice(followed_->device, products[i].device)) {
                // A serial number it did not report before stays with it from now on.
                const std::string serial = followed_->device.serial;
                // The whole entry is replaced, so followed() shows the device as this listing
                // does; only the serial is carried over when the new entry lacks one.
                followed_ = products[i];
                if (followed_->device.serial.empty()) followed_->device.serial = serial;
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
    // aloneBefore_ is cleared on every pass, so a confirmation counts only for the very next
    // listing. For example, listing 1 finds A alone and stores it, listing 2 finds A alone again
    // and follows it, but if listing 2 finds nothing, listing 3 starts over.
    std::optional<DeviceIdentity> aloneBefore = std::exchange(aloneBefore_, std::nullopt);
    switch (choice.verdict) {
    case InstrumentChoice::Verdict::chosen:
        // A user's choice is taken at once; an unchosen device only when the previous listing also
        // had that same device alone.
        if (!chosen && !(aloneBefore && sameDevice(*aloneBefore, devices[choice.chosen]))) {
            aloneBefore_ = devices[choice.chosen];
            if (lookAgain_) lookAgain_();
            return std::nullopt;
        }
        followed_ = products[choice.chosen];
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
    // Any other verdict takes nothing, and looking_ is told what was chosen and what is present.
    default:
        if (looking_) looking_(chosen, products);
        return std::nullopt;
    }
}

std::optional<DeviceIdentity> UsbTracker::followed() const {
    std::lock_guard lock(mutex_);
    return followed_ ? std::optional(followed_->device) : std::nullopt;
}

std::optional<LinkEntry> UsbTracker::followedLink() const {
    std::lock_guard lock(mutex_);
    return followed_;
}

void UsbTracker::reset() {
    std::lock_guard lock(mutex_);
    followed_.reset();
    severalSaid_ = false;
    aloneBefore_.reset();
}

} // namespace fwup
