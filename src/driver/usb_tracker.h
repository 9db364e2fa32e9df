#pragma once

#include "driver/transport_driver.h"
#include "link/device_identity.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fwup {

// The instrument among the USB devices of one product, for the drivers that find theirs by
// themselves (CDC, HID). It is chosen at the first listing that finds any device of the product
// (by the user's choice, or as the only one there when the listing after it, made afresh, finds
// that one alone too: a device that one listing missed is never mistaken for the absence of a
// second instrument), and from then on followed by its place on
// the bus and its serial number: through a restart into its bootloader and back, through a
// replug into the same socket. Devices that appear meanwhile are ignored. Several found with
// nothing to tell them apart are never taken in order: they are reported once (`several`), and
// the tracker waits for the user's choice.
class UsbTracker {
public:
    // Told, on the job thread, which devices were found when several fit and nothing chose.
    using Several = std::function<void(const std::vector<LinkEntry>& found)>;

    void onSeveral(Several several) { several_ = std::move(several); }
    // Told, on the job thread, at every listing that gives none to take: what was chosen (if
    // anything) and the product's devices there.
    using Looking = std::function<void(const std::optional<DeviceSelector>& chosen,
                                       const std::vector<LinkEntry>& present)>;
    void onLooking(Looking looking) { looking_ = std::move(looking); }
    // Told, on the job thread, when the next listing must be made afresh: one found a device
    // alone, which the next must confirm.
    void onLookAgain(std::function<void()> lookAgain) { lookAgain_ = std::move(lookAgain); }

    // The instrument among `products` (one listing's devices of the product, application and
    // bootloader ids alike), taking `chosen` (the user's choice, if any) while none is followed
    // yet: its index in `products`, or none.
    std::optional<std::size_t> find(const std::vector<LinkEntry>& products,
                                    const std::optional<DeviceSelector>& chosen);
    // The instrument followed, once chosen, as the last listing that found it showed it; none
    // before one is chosen. Any thread.
    std::optional<DeviceIdentity> followed() const;
    std::optional<LinkEntry> followedLink() const;
    // Nothing chosen any more (the job thread's start).
    void reset();

private:
    mutable std::mutex mutex_; // guards followed_ (read by other threads through followed())
    std::optional<LinkEntry> followed_;
    bool severalSaid_ = false;                  // job thread only
    std::optional<DeviceIdentity> aloneBefore_; // job thread only: the last listing's only one
    Several several_;
    Looking looking_;
    std::function<void()> lookAgain_;
};

} // namespace fwup
