#pragma once

#include "link/device_identity.h"
#include "link/link_entry.h"
#include "link/link_io.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fwup {

class DeviceDirectory;

// Longest name and path a record holds. Entries that do not fit are left out rather than cut
// short: a truncated path could open some other device.
inline constexpr std::size_t maxPortNameLength = 31;
inline constexpr std::size_t maxDevicePathLength = 511;

// A device as a listing finds it: the name shown to the user, who it is (the path that is
// opened, its place on the bus, serial number and USB ids), and how to tell that this very device
// is still there.
struct ListedDevice {
    std::string name;
    DeviceIdentity device;
    LinkIo::PresenceTest presence = {}; // empty: only the open handle counts

    // Whether a table can hold it: a name and a path, neither too long.
    bool fits() const;
};

// One device of a table. Created and freed only by its table. One read and one write may run at
// the same time; io.abort() may come from any thread.
struct DeviceRecord {
    std::string name;      // shown to the user, e.g. "ttyUSB0", "hidraw0"
    DeviceIdentity device; // what is opened and presence-tested, and who it is
    LinkIo io;             // its presence test (io.present()) is the listing entry's

    // True while the handle is valid (between a successful open and a close).
    bool isOpen() const { return io.isOpen(); }
};

// The devices one driver may talk through, as rebuilt from the directory's listing, in a fixed
// order. Records are handed out as shared pointers: a record taken from the table stays valid
// (closed, with every transfer returning 0) even when closeAll empties the table meanwhile. Any
// thread.
class DeviceTable {
public:
    virtual ~DeviceTable();
    DeviceTable(const DeviceTable&) = delete;
    DeviceTable& operator=(const DeviceTable&) = delete;

    // Takes the devices present from `directory` and rebuilds the table from them (closing any
    // records it held). Returns 1 when the table holds a device, else 0 (a listing that failed is
    // said on standard error).
    virtual int enumerate(DeviceDirectory& directory) = 0;
    int count() const;
    // Opens the record unless it is open (openListed: notFound where the device listed has gone,
    // also for an index outside the table), and prepares it for use; the result says why it
    // could not be opened.
    OpenResult open(int index);
    // Closes one record after its pending transfers have given up; it can be opened again.
    void close(int index);
    // Closes every record (after any pending transfer on it has given up) and empties the table.
    void closeAll();

    // The record at an index, or none for an index outside 0..count()-1.
    std::shared_ptr<DeviceRecord> record(int index) const;
    // The index of the record whose path is `path`, or -1.
    int indexOf(std::string_view path) const;
    // The records' rows as the layers above show them, in the table's order.
    std::vector<LinkEntry> entries() const;
    // The row of one record.
    LinkEntry entryOf(const DeviceRecord& record) const;

protected:
    DeviceTable() = default;
    // What a row shows besides the name and the identity (empty unless the kind of device has
    // more worth showing).
    virtual std::string details(const DeviceRecord&) const { return {}; }
    // What a record just opened needs before it is used (a serial line's settings).
    virtual void prepare(DeviceRecord&) const {}
    // Fills the parts every record has from its listing entry; false when no link can be made.
    static bool describe(DeviceRecord& record, const ListedDevice& entry);
    // Empties the table; the records taken out are to be closed by the caller.
    std::vector<std::shared_ptr<DeviceRecord>> takeRecords();

    mutable std::mutex tableMutex_; // guards the table (not the records' I/O)
    std::vector<std::shared_ptr<DeviceRecord>> table_;
};

// A table of records of one kind: hands them out as that kind.
template <class Record> class DeviceTableOf : public DeviceTable {
public:
    std::shared_ptr<Record> record(int index) const {
        return std::static_pointer_cast<Record>(DeviceTable::record(index));
    }

protected:
    // A record of `entry`; none when no link can be made.
    static std::shared_ptr<Record> makeRecord(const ListedDevice& entry) {
        auto record = std::make_shared<Record>();
        if (!describe(*record, entry)) return nullptr;
        return record;
    }
};

} // namespace fwup
