#include "link/serial_port.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace fwup {

namespace {

using namespace std::chrono_literals;

// How long one attempt to take a transfer's lock lasts before the cancel event is set again.
constexpr auto abortRetry = 100ms;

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

// Takes `lock`, setting the record's cancel event each time the lock stays busy for a while,
// so that a pending transfer holding it gives up.
std::unique_lock<TimedMutex> lockCancelling(SerialPort& port, TimedMutex& lock) {
    std::unique_lock guard(lock, std::defer_lock);
    while (!guard.try_lock_for(abortRetry))
        detail::signalCancel(*port.io);
    return guard;
}

void closeRecord(SerialPort& port) {
    auto reading = lockCancelling(port, port.readLock);
    auto writing = lockCancelling(port, port.writeLock);
    detail::closePortHandle(*port.io);
    detail::resetCancel(*port.io);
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

bool SerialPort::isOpen() const {
    return io && detail::isHandleOpen(*io);
}

SerialPorts::~SerialPorts() {
    closeAllPorts();
}

std::shared_ptr<SerialPort> SerialPorts::makeRecord(const PortEntry& entry) const {
    auto io = detail::createPortIo();
    if (!io) return nullptr;
    auto record = std::make_shared<SerialPort>();
    record->portName = entry.portName;
    record->devicePath = entry.devicePath;
    record->settings = defaults_;
    record->io = std::move(io);
    return record;
}

std::vector<std::shared_ptr<SerialPort>> SerialPorts::takeRecords() {
    std::lock_guard lock(tableMutex_);
    return std::exchange(table_, {});
}

int SerialPorts::enumeratePorts() {
    std::vector<PortEntry> found;
    const bool listed = detail::listSerialDevices(found);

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
    const PortEntry entry{std::string(portName), std::string(devicePath)};
    if (!fits(entry)) return -1;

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
        closeRecord(*record);
    return static_cast<int>(index);
}

void SerialPorts::openPort(int portIndex) {
    const auto record = port(portIndex);
    if (!record) return;
    std::scoped_lock locks(record->readLock, record->writeLock);
    if (detail::isHandleOpen(*record->io)) return;
    if (detail::openPortHandle(*record->io, record->devicePath))
        (void)detail::configurePortHandle(*record->io, record->settings);
}

int configurePort(SerialPort& port) {
    if (!port.io) return 1;
    std::scoped_lock locks(port.readLock, port.writeLock);
    return detail::configurePortHandle(*port.io, port.settings);
}

void SerialPorts::applyPortSettings(int portIndex, const PortSettings& settings) {
    const auto record = port(portIndex);
    if (!record) return;
    std::scoped_lock locks(record->readLock, record->writeLock);
    if (record->settings == settings) return;
    record->settings = settings;
    if (detail::isHandleOpen(*record->io))
        (void)detail::configurePortHandle(*record->io, record->settings);
}

void abortPortIo(SerialPort& port) {
    if (!port.io) return;
    (void)lockCancelling(port, port.readLock);
    detail::resetCancel(*port.io);
    (void)lockCancelling(port, port.writeLock);
    detail::resetCancel(*port.io);
}

void SerialPorts::closeAllPorts() {
    for (const auto& record : takeRecords())
        closeRecord(*record);
}

std::shared_ptr<SerialPort> SerialPorts::port(int portIndex) const {
    std::lock_guard lock(tableMutex_);
    if (portIndex < 0 || static_cast<std::size_t>(portIndex) >= table_.size()) return nullptr;
    return table_[static_cast<std::size_t>(portIndex)];
}

int SerialPorts::count() const {
    std::lock_guard lock(tableMutex_);
    return static_cast<int>(table_.size());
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
