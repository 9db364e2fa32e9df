#pragma once

#include "link/device_directory.h"
#include "link/device_identity.h"
#include "link/device_table.h"
#include "link/link_io.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fwup {

// Line settings of a serial port. The codes are the ones the serial driver takes. Two records
// are compared as a whole.
struct PortSettings {
    std::uint32_t baudRate = 115200;
    std::uint8_t dataBits = 8;
    std::uint8_t parity = 1;   // parityCode::*
    std::uint8_t stopBits = 0; // stopBitsCode::*

    friend bool operator==(const PortSettings&, const PortSettings&) = default;
};

namespace parityCode {
inline constexpr std::uint8_t none = 0;
inline constexpr std::uint8_t odd = 1;
inline constexpr std::uint8_t even = 2;
inline constexpr std::uint8_t mark = 3;
inline constexpr std::uint8_t space = 4;
} // namespace parityCode

namespace stopBitsCode {
inline constexpr std::uint8_t one = 0;
inline constexpr std::uint8_t onePointFive = 1;
inline constexpr std::uint8_t two = 2;
} // namespace stopBitsCode

// The settings every bootloader line uses: 115200 baud, 8 data bits, odd parity, 1 stop bit.
inline constexpr PortSettings bootloaderLine{115200, 8, parityCode::odd, stopBitsCode::one};

// Purge flags, combined with |: the protocols clear both buffers (12) or only the input (8).
namespace purgeFlag {
inline constexpr int txAbort = 1;
inline constexpr int rxAbort = 2;
inline constexpr int txClear = 4;
inline constexpr int rxClear = 8;
} // namespace purgeFlag

inline constexpr std::size_t maxPorts = 32;

// Natural order of port names, without regard to case: a run of digits compares by its length
// first, so COM9 comes before COM10 and ttyUSB9 before ttyUSB10. Returns -1, 0 or +1.
int comparePortNames(std::string_view a, std::string_view b);

// The path that opens a port the user named on the command line (--port): on Windows a bare
// port name such as COM5 stands for its device path (\\.\COM5); everything else is a path as
// it stands.
std::string portPathFromUser(std::string_view given);

// Orders listed devices for a table: entries whose name or path does not fit, or whose path is
// already taken (by `taken` or an earlier entry), are dropped; the rest are sorted in natural
// order and cut to `room` entries.
std::vector<ListedDevice> selectPorts(std::vector<ListedDevice> found,
                                      const std::vector<std::string>& taken, std::size_t room);

// What a table lists: every serial port with hardware behind it (the RS transport), or only
// those of USB devices (the USB virtual serial ports of the CDC transport).
enum class PortKind { serial, usbSerial };

// One serial port of a SerialPorts table.
struct SerialPort : DeviceRecord {
    std::atomic<std::uint32_t> bytesReceived{0}; // bytes taken in by portRead
    std::atomic<std::uint32_t> bytesSent{0};     // bytes given out by portWrite
    PortSettings settings; // applied when the port is configured (under the transfer locks)
};

// The port records of one driver, ordered by name, at most maxPorts of them. Ports added by path
// (addPort) stay at the front in the order they were added, so their indices keep across
// enumerations; the ports the system lists follow in natural order.
class SerialPorts final : public DeviceTableOf<SerialPort> {
public:
    explicit SerialPorts(PortKind kind = PortKind::serial);

    // The ports added by path first, then the listed ones in natural order, maxPorts in all (the
    // last in order are left out). A listing that fails leaves the added ports only. The caller
    // keeps the result with setEnumerated.
    int enumerate(DeviceDirectory& directory) override;

    // Puts one port the system does not list (a path given by the user, a pty) into the table
    // and keeps it there across enumerations. An empty name stands for the path's last
    // component. Returns the port's index, or -1 when the name or path is too long or the table
    // already holds as many ports as it can.
    int addPort(std::string_view devicePath, std::string_view portName = {});

    // Stores new settings in the record and reconfigures an open port; settings equal to the
    // record's change nothing.
    void applyPortSettings(int portIndex, const PortSettings& settings);

    // 1 when the last enumeration found a port; kept for the callers, who set and clear it.
    int enumerated() const { return enumerated_.load(std::memory_order_acquire); }
    void setEnumerated(int flag) { enumerated_.store(flag, std::memory_order_release); }

    // Settings copied into every record that enumeration or addPort creates.
    PortSettings defaultSettings() const;
    void setDefaultSettings(const PortSettings& settings);

private:
    std::shared_ptr<SerialPort> makePort(const ListedDevice& entry) const;
    // A port just opened is configured (that result is ignored: whether the port works shows
    // in its transfers).
    void prepare(DeviceRecord& opened) const override;

    const DeviceListing<ListedDevice>& listing_;
    std::vector<ListedDevice> added_; // guarded by tableMutex_, as the two below
    PortSettings defaults_;
    std::atomic<int> enumerated_{0};
};

// Applies the record's settings to its open port: 0 on success, 1 on any failure (also for a
// port that is not open or settings the line cannot take). Waits for a pending transfer.
int configurePort(SerialPort& port);

// Writes the whole buffer. Returns `length` when all of it was written, else 0 (nothing to
// write, port not open or gone, aborted). There is no time-out: only an abort or a vanished
// device ends a write that cannot go on.
std::uint32_t portWrite(SerialPort* port, const std::uint8_t* buffer, std::uint32_t length);

// Reads exactly `length` bytes within `timeoutMs` (counted once the read lock is taken, which
// itself may take up to `timeoutMs`). Returns `length`, or 0 on time-out, abort, vanished device
// or any failure. Bytes that arrived for a read that returns 0 are consumed all the same (their
// count goes to `received` when given): the caller treats the answer as missing and purges.
std::uint32_t portRead(SerialPort* port, std::uint8_t* buffer, std::uint32_t length,
                       std::uint32_t timeoutMs, std::uint32_t* received = nullptr);

// Discards the port's pending output (purgeFlag::txClear) and/or input (purgeFlag::rxClear).
// Returns 0, or 1 when the port is not open or the purge failed. Waits for a pending transfer.
int purgePort(SerialPort& port, int flags);

namespace detail {
// What the operating system side provides.
int configureLine(LinkIo::Handle& handle, const PortSettings& settings); // 0, or 1 on failure
int purgeLine(LinkIo::Handle& handle, int flags);                        // 0, or 1 on failure
// Appends the devices of `kind` present; false (after saying why on standard error) when the
// system could not be asked.
bool listSerialDevices(PortKind kind, std::vector<ListedDevice>& found);
// Presence of a port given by path: the path is still there.
LinkIo::PresenceTest pathPresence(const std::string& devicePath);
} // namespace detail

} // namespace fwup
