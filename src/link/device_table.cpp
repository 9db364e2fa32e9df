/*
 * Implements the table parts shared by every kind of device: records live as shared pointers in
 * table_, guarded by tableMutex_, and are found by index or path. Opening goes through openListed
 * and then the subclass's prepare hook. Closing is done outside the lock on pointers copied or
 * taken out, so a record stays usable by whoever holds it.
 */
#include "link/device_table.h"

#include <utility>

namespace fwup {

bool ListedDevice::fits() const {
    // A 32-character name or a 512-character path fails here rather than being cut short.
    return !name.empty() && name.size() <= maxPortNameLength && !device.path.empty() &&
           device.path.size() <= maxDevicePathLength;
}

DeviceTable::~DeviceTable() {
    closeAll();
}

bool DeviceTable::describe(DeviceRecord& record, const ListedDevice& entry) {
    if (!record.io.valid()) return false;
    record.name = entry.name;
    record.device = entry.device;
    record.io.setPresenceTest(entry.presence);
    return true;
}

std::vector<std::shared_ptr<DeviceRecord>> DeviceTable::takeRecords() {
    std::lock_guard lock(tableMutex_);
    return std::exchange(table_, {});
}

int DeviceTable::count() const {
    std::lock_guard lock(tableMutex_);
    return static_cast<int>(table_.size());
}

OpenResult DeviceTable::open(int index) {
    const auto opened = record(index);
    if (!opened) return OpenResult::notFound;
    // The shared pointer keeps the record alive if closeAll empties the table meanwhile; prepare
    // runs only after a real open.
    const OpenResult result = openListed(opened->io, opened->device.path);
    if (result == OpenResult::opened) prepare(*opened);
    return result;
}

void DeviceTable::close(int index) {
    if (const auto closed = record(index)) closed->io.close();
}

void DeviceTable::closeAll() {
    // Records are taken out under the lock and closed after it is released, so closes that wait on
    // pending transfers never hold tableMutex_.
    for (const auto& closed : takeRecords())
        closed->io.close();
}

std::shared_ptr<DeviceRecord> DeviceTable::record(int index) const {
    std::lock_guard lock(tableMutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= table_.size()) return nullptr;
    return table_[static_cast<std::size_t>(index)];
}

int DeviceTable::indexOf(std::string_view path) const {
    std::lock_guard lock(tableMutex_);
    for (std::size_t i = 0; i < table_.size(); ++i)
        if (table_[i]->device.path == path) return static_cast<int>(i);
    return -1;
}

std::vector<LinkEntry> DeviceTable::entries() const {
    std::vector<std::shared_ptr<DeviceRecord>> records;
    {
        std::lock_guard lock(tableMutex_);
        // Only the pointers are copied under the lock; details, which subclasses override, runs
        // outside it.
        records = table_;
    }
    std::vector<LinkEntry> rows;
    for (const auto& listed : records)
        rows.push_back(entryOf(*listed));
    return rows;
}

LinkEntry DeviceTable::entryOf(const DeviceRecord& record) const {
    return {record.name, record.device, details(record)};
}

} // namespace fwup
