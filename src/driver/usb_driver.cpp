/*
 * Ties a USB driver's job loop to its device table. It lists the devices whose vendor id and
 * product id (bootloader or application, read from the string table) mark the product, and lets
 * the tracker pick one against the user's choice. claim opens the picked device and keeps it open,
 * storing its table index in claimed_. letGo and forgetSearch reset claimed_ to -1, while
 * stillThere, abortIo and claimedPath reach the record through it. The constructor sends the
 * tracker's events to the notices and the device directory.
 */
#include "driver/usb_driver.h"

#include "link/device_directory.h"

namespace fwup {

UsbDriver::UsbDriver(DriverContext& context, DeviceTable& table)
    : JobLoopDriver(context), table_(table) {
    tracker_.onSeveral([this](const std::vector<LinkEntry>& found) {
        this->context().notices.severalFound(found);
    });
    tracker_.onLooking(
        [this](const auto& chosen, const auto& present) { sayLookingFor(chosen, present); });
    tracker_.onLookAgain([this] { this->context().devices.invalidate(); });
}

std::vector<LinkEntry> UsbDriver::listLinks() {
    table_.enumerate(context().devices);
    return table_.entries();
}

std::vector<LinkEntry> UsbDriver::listInstruments() {
    return listProducts().second;
}

std::optional<LinkEntry> UsbDriver::currentLink() const {
    return tracker_.followedLink();
}

std::pair<std::vector<int>, std::vector<LinkEntry>> UsbDriver::listProducts() {
    // Closes every device first, so each listing starts from a table with nothing open.
    table_.closeAll();
    table_.enumerate(context().devices);
    const int bootloaderId = numberSetting(bootloaderProductString);
    const int applicationId = numberSetting(applicationProductString);
    std::vector<int> slots;
    std::vector<LinkEntry> products;
    for (int i = 0; i < table_.count(); ++i) {
        const auto record = table_.record(i);
        // Skips empty slots and devices of another vendor or product; slots stays parallel to
        // products, holding each entry's table index.
        if (!record || record->device.usb.vendorId != lmrVendorId ||
            (record->device.usb.productId != bootloaderId &&
             record->device.usb.productId != applicationId))
            continue;
        slots.push_back(i);
        products.push_back(table_.entryOf(*record));
    }
    return {std::move(slots), std::move(products)};
}

std::shared_ptr<DeviceRecord> UsbDriver::claim() {
    const auto [slots, products] = listProducts();
    // The tracker answers with an index into products, and slots maps it back to a table index.
    const std::optional<std::size_t> at = tracker_.find(products, choice());
    if (!at) return nullptr;
    const int index = slots[*at];
    const auto record = table_.record(index);
    // A failed takeInstrument counts as a refusal, and the device is never opened.
    if (!takeInstrument(products[*at].device)) {
        refused_ = true;
        return nullptr;
    }
    // The claim: the device stays open, and this program's alone, while the instrument is there.
    const OpenResult opened = table_.open(index);
    instrumentOpened(opened == OpenResult::opened);
    refused_ = refusedAfterOpening(record->device.path, record->device.usb, opened);
    if (opened != OpenResult::opened) {
        if (ProtocolTrace* trace = context().trace)
            trace->note("cannot open " + record->device.path);
        return nullptr;
    }
    sayOpened(record->device.path);
    // claimed_ is set only after a successful open; every failure returns before it.
    claimed_ = index;
    linkOpened();
    return record;
}

bool UsbDriver::stillThere() const {
    const auto record = claimed();
    // The device counts as there only while it is open, not hung up and still present.
    return record && record->isOpen() && !record->io.hungUp() && record->io.present();
}

void UsbDriver::letGo(std::string_view note) {
    // The exchange clears the claim and passes the old index to close in one step.
    table_.close(claimed_.exchange(-1));
    // Forgets what was learned about the target together with the device.
    context().package.currentDescriptor.forgetTarget();
    if (ProtocolTrace* trace = context().trace) trace->note(std::string(note));
}

std::shared_ptr<DeviceRecord> UsbDriver::claimed() const {
    return table_.record(claimed_.load());
}

std::string UsbDriver::claimedPath() const {
    const auto record = claimed();
    return record ? record->device.path : "?";
}

bool UsbDriver::inBootloader(const DeviceRecord& record) const {
    return record.device.usb.productId == numberSetting(bootloaderProductString);
}

void UsbDriver::abortIo() {
    const auto record = claimed();
    // A record that is not open has nothing under way (cancelJob keeps asking until the loop has
    // taken the cancel).
    if (!record || !record->isOpen()) return;
    if (ProtocolTrace* trace = context().trace) trace->note("abort " + record->device.path);
    record->io.abort();
}

void UsbDriver::closeLink() {
    table_.closeAll();
}

void UsbDriver::forgetSearch() {
    // Resets only the search state; the table and any open device are left as they are.
    claimed_ = -1;
    refused_ = false;
    tracker_.reset();
}

} // namespace fwup
