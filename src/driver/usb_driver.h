#pragma once

#include "driver/job_loop.h"
#include "driver/usb_tracker.h"
#include "link/device_table.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fwup {

// The string-table entries that name the instrument's USB product ids: its bootloader's and its
// running application's (our vendor's id is lmrVendorId).
inline constexpr int bootloaderProductString = 408;
inline constexpr int applicationProductString = 409;

// The search every driver that finds its instrument by itself (CDC, HID) makes over its device
// table: the instrument among the devices of the product there (our vendor, the bootloader's or
// the application's product id) is chosen and followed by the UsbTracker, claimed (taken for the
// run, then opened and held open while it is there) and let go once it has gone or is another
// device. The drivers add their protocol: what a claimed device is for it and what losing one
// forgets.
class UsbDriver : public JobLoopDriver {
public:
    bool findsItsOwnDevice() const final { return true; }
    std::vector<LinkEntry> listLinks() final;
    std::vector<LinkEntry> listInstruments() final;
    std::optional<LinkEntry> currentLink() const final;

protected:
    // An instrument that may not be opened (no rights, another program's) is tried again less
    // often than one that is not there is looked for.
    static constexpr unsigned refusedPauseMs = 500;

    UsbDriver(DriverContext& context, DeviceTable& table);

    // Looks for the instrument in a fresh listing and claims it: its record, open, or none while
    // there is none to claim (not there, several to choose from, refused, in use).
    std::shared_ptr<DeviceRecord> claim();
    // True while the instrument claimed is still there and still the same device: one that
    // re-enumerated under the same node is another.
    bool stillThere() const;
    // The instrument went away (or is another device now): its record is closed, nothing is
    // claimed and what was read of it is forgotten; `note` goes to the trace.
    void letGo(std::string_view note);
    // The record of the instrument claimed; none while none is. Any thread.
    std::shared_ptr<DeviceRecord> claimed() const;
    // Its path, for what is said about it; "?" while none is claimed.
    std::string claimedPath() const;
    // Whether `record` has the bootloader's product id (else the application's).
    bool inBootloader(const DeviceRecord& record) const;
    // How long a pass pauses while no instrument is claimed.
    unsigned searchPause() const { return refused_ ? refusedPauseMs : searchPauseMs; }

    // The instrument claimed has its pending transfers given up (cancelJob).
    void abortIo() override;
    // The table emptied, every record closed.
    void closeLink() override;
    // Nothing chosen, claimed or refused any more (the job thread's start and end).
    void forgetSearch();

private:
    // Rebuilds the table from the directory: the slots and entries of the product's devices.
    std::pair<std::vector<int>, std::vector<LinkEntry>> listProducts();

    DeviceTable& table_;
    UsbTracker tracker_;
    std::atomic<int> claimed_{-1}; // the claimed record's slot; for cancelJob on other threads
    bool refused_ = false;         // job thread: the instrument found could not be opened
};

} // namespace fwup
