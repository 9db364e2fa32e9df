/*
 * Builds and serves the table of serial-port records for one port kind, mixing ports added by path
 * with the ports the system lists. Under tableMutex_, `enumerate` and `addPort` both keep the
 * added ports at the front in the order they were added, with listed ports after them in natural
 * name order. `makePort` stamps each new record with the default settings. The free functions
 * reach the line through the record's LinkIo, so reconfiguring and purging go through
 * `withHandle`. `portWrite` and `portRead` add to the record's byte counters.
 */
#include "link/serial_port.h"

#include "link/device_directory.h"

#include <algorithm>
#include <utility>

namespace fwup {

namespace {

char foldCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
char charAt(std::string_view s, std::size_t i) {
    return i < s.size() ? s[i] : '\0';
}

// The listings of the two kinds of serial ports.
const DeviceListing<ListedDevice> serialListing{"serial", [](std::vector<ListedDevice>& found) {
                                                    return detail::listSerialDevices(
                                                        PortKind::serial, found);
                                                }};
const DeviceListing<ListedDevice> usbSerialListing{
    "usb-serial", [](std::vector<ListedDevice>& found) {
        return detail::listSerialDevices(PortKind::usbSerial, found);
    }};

} // namespace

// Example: "COM9" against "COM10" sets pending to +1 at '9' against '1'. The next step meets '\0'
// against '0', a non-digit against a digit, so the result is -1. "COM12" against "COM13" sets
// pending to -1, and it decides when both strings end.
int comparePortNames(std::string_view a, std::string_view b) {
    // A pending result from the first differing digit of two runs decides only when both runs
    // end together; a longer run wins outright.
    int pending = 0;
    std::size_t i = 0;
    std::size_t j = 0;
    for (;;) {
        const char ca = foldCase(charAt(a, i));
        const char cb = foldCase(charAt(b, j));
        if (ca == '\0' && cb == '\0') return pending;
        const bool da = isDigit(ca);
        const bool db = isDigit(cb);
        if (!da && !db) {
            if (pending != 0) return pending;
            // The cast makes bytes from 0x80 up negative, so such names sort before plain ASCII
            // ones.
            if (ca != cb)
                return static_cast<signed char>(ca) >= static_cast<signed char>(cb) ? 1 : -1;
        } else if (da != db) {
            return da ? 1 : -1;
        } else if (pending == 0 && ca != cb) {
            pending = ca > cb ? 1 : -1;
        }
        // Each index stops at its string's end, so the shorter name keeps reading as '\0' until
        // the longer one ends too.
        if (i < a.size()) ++i;
        if (j < b.size()) ++j;
    }
}

std::vector<ListedDevice> selectPorts(std::vector<ListedDevice> found,
                                      const std::vector<std::string>& taken, std::size_t room) {
    std::vector<ListedDevice> chosen;
    const auto pathTaken = [&](const std::string& path) {
        return std::find(taken.begin(), taken.end(), path) != taken.end() ||
               std::any_of(chosen.begin(), chosen.end(),
                           [&](const ListedDevice& e) { return e.device.path == path; });
    };
    // Because `chosen` is searched as well, the first of several entries with one path wins.
    // Entries are moved out of `found`.
    for (auto& entry : found)
        if (entry.fits() && !pathTaken(entry.device.path)) chosen.push_back(std::move(entry));
    // A stable sort keeps entries whose names compare equal in their listing order.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const ListedDevice& x, const ListedDevice& y) {
                         return comparePortNames(x.name, y.name) < 0;
                     });
    if (chosen.size() > room) chosen.resize(room);
    return chosen;
}

SerialPorts::SerialPorts(PortKind kind)
    : listing_(kind == PortKind::usbSerial ? usbSerialListing : serialListing) {}

std::shared_ptr<SerialPort> SerialPorts::makePort(const ListedDevice& entry) const {
    // A null record is passed on as it is. Both callers hold tableMutex_, which guards the read of
    // `defaults_`.
    auto record = makeRecord(entry);
    if (record) record->settings = defaults_;
    return record;
}

int SerialPorts::enumerate(DeviceDirectory& directory) {
    std::vector<ListedDevice> found;
    // The system is asked before any record is closed or the lock is taken.
    const bool listed = directory.list(listing_, found);

    // Rebuild from scratch: records of a former listing may name devices that are gone.
    closeAll();
    std::lock_guard lock(tableMutex_);
    std::vector<std::string> taken;
    // Added paths go into `taken`, so a listed entry with the same device path is dropped.
    for (const auto& entry : added_) {
        taken.push_back(entry.device.path);
        if (auto record = makePort(entry)) table_.push_back(std::move(record));
    }
    if (listed) {
        // `room` is what the added ports leave of maxPorts.
        for (const auto& entry : selectPorts(std::move(found), taken, maxPorts - table_.size()))
            if (auto record = makePort(entry)) table_.push_back(std::move(record));
    }
    return table_.empty() ? 0 : 1;
}

int SerialPorts::addPort(std::string_view devicePath, std::string_view portName) {
    if (portName.empty()) {
        // Example: "/dev/pts/3" with no name becomes port "3".
        const auto slash = devicePath.find_last_of('/');
        portName = slash == std::string_view::npos ? devicePath : devicePath.substr(slash + 1);
    }
    ListedDevice entry{std::string(portName), {std::string(devicePath), {}, {}, {}}};
    if (!entry.fits()) return -1;
    entry.presence = detail::pathPresence(entry.device.path);

    std::vector<std::shared_ptr<DeviceRecord>> displaced;
    std::size_t index = 0;
    {
        std::lock_guard lock(tableMutex_);
        // Adding a path again returns its first index; the new name is ignored.
        for (std::size_t i = 0; i < added_.size(); ++i)
            if (added_[i].device.path == entry.device.path) return static_cast<int>(i);
        if (added_.size() >= maxPorts) return -1;
        auto record = makePort(entry);
        if (!record) return -1;

        // Keep the table as enumeration builds it: every added port first, in order.
        if (table_.empty())
            for (const auto& earlier : added_)
                if (auto again = makePort(earlier)) table_.push_back(std::move(again));
        index = added_.size();
        added_.push_back(entry);
        // Added ports whose record could not be made leave the table shorter, so `position` is
        // clamped to its size.
        const auto position = static_cast<std::ptrdiff_t>(std::min(index, table_.size()));
        // A listed record for the same path after the added block gives way to the added one.
        const auto same = std::find_if(table_.begin() + position, table_.end(), [&](const auto& r) {
            return r->device.path == entry.device.path;
        });
        if (same != table_.end()) {
            displaced.push_back(*same);
            table_.erase(same);
        }
        table_.insert(table_.begin() + position, std::move(record));
        while (table_.size() > maxPorts) {
            displaced.push_back(table_.back());
            table_.pop_back();
        }
    }
    // Displaced records are closed only after the lock is released.
    for (const auto& record : displaced)
        record->io.close();
    return static_cast<int>(index);
}

void SerialPorts::prepare(DeviceRecord& opened) const {
    (void)configurePort(static_cast<SerialPort&>(opened));
}

int configurePort(SerialPort& port) {
    // A null handle means the port is not open, which counts as a failure (1).
    return port.io.withHandle([&](LinkIo::Handle* handle) {
        return handle ? detail::configureLine(*handle, port.settings) : 1;
    });
}

void SerialPorts::applyPortSettings(int portIndex, const PortSettings& settings) {
    const auto record = this->record(portIndex);
    if (!record) return;
    record->io.withHandle([&](LinkIo::Handle* handle) {
        // The comparison, the store and the reconfigure all run inside `withHandle`, so the record
        // and the open line change together.
        if (record->settings == settings) return;
        record->settings = settings;
        if (handle) (void)detail::configureLine(*handle, settings);
    });
}

std::uint32_t portWrite(SerialPort* port, const std::uint8_t* buffer, std::uint32_t length) {
    if (port == nullptr) return 0;
    // `write` returns either `length` or 0, so `bytesSent` only ever grows by whole buffers.
    const std::uint32_t n = port->io.write(buffer, length, LinkIo::forever);
    port->bytesSent += n;
    return n;
}

std::uint32_t portRead(SerialPort* port, std::uint8_t* buffer, std::uint32_t length,
                       std::uint32_t timeoutMs, std::uint32_t* received) {
    if (received) *received = 0;
    if (port == nullptr) return 0;
    // Bytes consumed by a read that returns 0 reach `received` but not `bytesReceived`.
    const std::uint32_t n = port->io.read(buffer, length, timeoutMs, received);
    port->bytesReceived += n;
    return n;
}

int purgePort(SerialPort& port, int flags) {
    return port.io.withHandle(
        [&](LinkIo::Handle* handle) { return handle ? detail::purgeLine(*handle, flags) : 1; });
}

PortSettings SerialPorts::defaultSettings() const {
    std::lock_guard lock(tableMutex_);
    return defaults_;
}

void SerialPorts::setDefaultSettings(const PortSettings& settings) {
    std::lock_guard lock(tableMutex_);
    defaults_ = settings;
}

} // namespace fwup
