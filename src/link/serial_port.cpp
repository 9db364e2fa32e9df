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

bool fits(const PortEntry& entry) {
    return !entry.portName.empty() && entry.portName.size() <= maxPortNameLength &&
           !entry.devicePath.empty() && entry.devicePath.size() <= maxDevicePathLength;
}

} // namespace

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
            if (ca != cb)
                return static_cast<signed char>(ca) >= static_cast<signed char>(cb) ? 1 : -1;
        } else if (da != db) {
            return da ? 1 : -1;
        } else if (pending == 0 && ca != cb) {
            pending = ca > cb ? 1 : -1;
        }
        if (i < a.size()) ++i;
        if (j < b.size()) ++j;
    }
}

std::vector<PortEntry> selectPorts(std::vector<PortEntry> found,
                                   const std::vector<std::string>& taken, std::size_t room) {
    std::vector<PortEntry> chosen;
    const auto pathTaken = [&](const std::string& path) {
        return std::find(taken.begin(), taken.end(), path) != taken.end() ||
               std::any_of(chosen.begin(), chosen.end(),
                           [&](const PortEntry& e) { return e.devicePath == path; });
    };
    for (auto& entry : found)
        if (fits(entry) && !pathTaken(entry.devicePath)) chosen.push_back(std::move(entry));
    std::stable_sort(chosen.begin(), chosen.end(), [](const PortEntry& x, const PortEntry& y) {
        return comparePortNames(x.portName, y.portName) < 0;
    });
    if (chosen.size() > room) chosen.resize(room);
    return chosen;
}

SerialPorts::~SerialPorts() {
    closeAllPorts();
}

std::shared_ptr<SerialPort> SerialPorts::makeRecord(const PortEntry& entry) const {
    auto record = std::make_shared<SerialPort>();
    if (!record->io.valid()) return nullptr;
    record->portName = entry.portName;
    record->devicePath = entry.devicePath;
    record->usb = entry.usb;
    record->location = entry.location;
    record->serial = entry.serial;
    record->settings = defaults_;
    record->io.setPresenceTest(entry.presence);
    return record;
}

std::vector<std::shared_ptr<SerialPort>> SerialPorts::takeRecords() {
    std::lock_guard lock(tableMutex_);
    return std::exchange(table_, {});
}

int SerialPorts::enumeratePorts(DeviceDirectory& directory) {
    std::vector<PortEntry> found;
    const bool listed = directory.serialDevices(kind_, found);

    // Rebuild from scratch: records of a former listing may name devices that are gone.
    closeAllPorts();
    std::lock_guard lock(tableMutex_);
    std::vector<std::string> taken;
    for (const auto& entry : added_) {
        taken.push_back(entry.devicePath);
        if (auto record = makeRecord(entry)) table_.push_back(std::move(record));
    }
    if (listed) {
        for (const auto& entry : selectPorts(std::move(found), taken, maxPorts - table_.size()))
            if (auto record = makeRecord(entry)) table_.push_back(std::move(record));
    }
    return table_.empty() ? 0 : 1;
}

int SerialPorts::addPort(std::string_view devicePath, std::string_view portName) {
    if (portName.empty()) {
        const auto slash = devicePath.find_last_of('/');
        portName = slash == std::string_view::npos ? devicePath : devicePath.substr(slash + 1);
    }
    PortEntry entry{std::string(portName), std::string(devicePath), {}, {}};
    if (!fits(entry)) return -1;
    entry.presence = detail::pathPresence(entry.devicePath);

    std::vector<std::shared_ptr<SerialPort>> displaced;
    std::size_t index = 0;
    {
        std::lock_guard lock(tableMutex_);
        for (std::size_t i = 0; i < added_.size(); ++i)
            if (added_[i].devicePath == entry.devicePath) return static_cast<int>(i);
        if (added_.size() >= maxPorts) return -1;
        auto record = makeRecord(entry);
        if (!record) return -1;

        // Keep the table as enumeration builds it: every added port first, in order.
        if (table_.empty())
            for (const auto& earlier : added_)
                if (auto again = makeRecord(earlier)) table_.push_back(std::move(again));
        index = added_.size();
        added_.push_back(entry);
        const auto position = static_cast<std::ptrdiff_t>(std::min(index, table_.size()));
        const auto same = std::find_if(table_.begin() + position, table_.end(), [&](const auto& r) {
            return r->devicePath == entry.devicePath;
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
    for (const auto& record : displaced)
        record->io.close();
    return static_cast<int>(index);
}

OpenResult SerialPorts::openPort(int portIndex) {
    const auto record = port(portIndex);
    if (!record) return OpenResult::notFound;
    const OpenResult opened = openListed(record->io, record->devicePath);
    if (opened == OpenResult::opened) (void)configurePort(*record);
    return opened;
}

void SerialPorts::closePort(int portIndex) {
    if (const auto record = port(portIndex)) record->io.close();
}

int configurePort(SerialPort& port) {
    return port.io.withHandle([&](LinkIo::Handle* handle) {
        return handle ? detail::configureLine(*handle, port.settings) : 1;
    });
}

void SerialPorts::applyPortSettings(int portIndex, const PortSettings& settings) {
    const auto record = port(portIndex);
    if (!record) return;
    record->io.withHandle([&](LinkIo::Handle* handle) {
        if (record->settings == settings) return;
        record->settings = settings;
        if (handle) (void)detail::configureLine(*handle, settings);
    });
}

std::uint32_t portWrite(SerialPort* port, const std::uint8_t* buffer, std::uint32_t length) {
    if (port == nullptr) return 0;
    const std::uint32_t n = port->io.write(buffer, length, LinkIo::forever);
    port->bytesSent += n;
    return n;
}

std::uint32_t portRead(SerialPort* port, std::uint8_t* buffer, std::uint32_t length,
                       std::uint32_t timeoutMs, std::uint32_t* received) {
    if (received) *received = 0;
    if (port == nullptr) return 0;
    const std::uint32_t n = port->io.read(buffer, length, timeoutMs, received);
    port->bytesReceived += n;
    return n;
}

void abortPortIo(SerialPort& port) {
    port.io.abort();
}

int purgePort(SerialPort& port, int flags) {
    return port.io.withHandle(
        [&](LinkIo::Handle* handle) { return handle ? detail::purgeLine(*handle, flags) : 1; });
}

void SerialPorts::closeAllPorts() {
    for (const auto& record : takeRecords())
        record->io.close();
}

std::shared_ptr<SerialPort> SerialPorts::port(int portIndex) const {
    std::lock_guard lock(tableMutex_);
    if (portIndex < 0 || static_cast<std::size_t>(portIndex) >= table_.size()) return nullptr;
    return table_[static_cast<std::size_t>(portIndex)];
}

int SerialPorts::indexOf(std::string_view devicePath) const {
    std::lock_guard lock(tableMutex_);
    for (std::size_t i = 0; i < table_.size(); ++i)
        if (table_[i]->devicePath == devicePath) return static_cast<int>(i);
    return -1;
}

int SerialPorts::count() const {
    std::lock_guard lock(tableMutex_);
    return static_cast<int>(table_.size());
}

std::uint32_t SerialPorts::presenceMask() const {
    std::lock_guard lock(tableMutex_);
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < table_.size() && i < 32; ++i)
        mask |= 1u << i;
    return mask;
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
