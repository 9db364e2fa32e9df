#pragma once

#include "link/device_identity.h"
#include "link/link_io.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fwup {

class DeviceDirectory;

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
// Longest name and path a record holds. Entries that do not fit are left out rather than cut
// short: a truncated path could open some other device.
inline constexpr std::size_t maxPortNameLength = 31;
inline constexpr std::size_t maxDevicePathLength = 511;

// Natural order of port names, without regard to case: a run of digits compares by its length
// first, so COM9 comes before COM10 and ttyUSB9 before ttyUSB10. Returns -1, 0 or +1.
int comparePortNames(std::string_view a, std::string_view b);

// The path that opens a port the user named on the command line (--port): on Windows a bare
// port name such as COM5 stands for its device path (\\.\COM5); everything else is a path as
// it stands.
std::string portPathFromUser(std::string_view given);

// A device as the system lists it: the name shown to the user (it also orders the table), the
// path that is opened, its USB ids where it is a USB device's, and how to tell that this very
// device is still there.
struct PortEntry {
    std::string portName;
    std::string devicePath;
    UsbIds usb = {};
    LinkIo::PresenceTest presence = {}; // empty: only the open handle counts
    std::string location = {};          // the USB interface's place, for a USB device's port
    std::string serial = {};            // its USB serial number, where it reports one
};

// Orders listed devices for a table: entries whose name or path does not fit, or whose path is
// already taken (by `taken` or an earlier entry), are dropped; the rest are sorted in natural
// order and cut to `room` entries.
std::vector<PortEntry> selectPorts(std::vector<PortEntry> found,
                                   const std::vector<std::string>& taken, std::size_t room);

// What a table lists: every serial port with hardware behind it (the RS transport), or only
// those of USB devices (the USB virtual serial ports of the CDC transport).
enum class PortKind { serial, usbSerial };

// One serial port. Created and freed only by its SerialPorts table. One read and one write may
// run at the same time; abortPortIo may come from any thread.
struct SerialPort {
    std::atomic<std::uint32_t> bytesReceived{0}; // bytes taken in by portRead
    std::atomic<std::uint32_t> bytesSent{0};     // bytes given out by portWrite
    std::string portName;                        // shown to the user, e.g. "ttyUSB0"
    std::string devicePath;                      // opened and presence-tested, e.g. "/dev/ttyUSB0"
    UsbIds usb;                                  // where the port is a USB device's
    std::string location;                        // where that USB device is on the bus
    std::string serial;                          // its USB serial number, where it has one
    PortSettings settings; // applied when the port is configured (under the transfer locks)
    LinkIo io;

    // True while the handle is valid (between a successful open and a close).
    bool isOpen() const { return io.isOpen(); }
    DeviceIdentity identity() const { return {devicePath, location, serial, usb}; }
};

// The port records of one driver, ordered by name, at most maxPorts of them. Ports added by path
// (addPort) stay at the front in the order they were added, so their indices keep across
// enumerations; the ports the system lists follow in natural order.
//
// Records are handed out as shared pointers: a record taken from the table stays valid (closed,
// with every transfer returning 0) even when closeAllPorts empties the table meanwhile.
class SerialPorts {
public:
    explicit SerialPorts(PortKind kind = PortKind::serial) : kind_(kind) {}
    ~SerialPorts();
    SerialPorts(const SerialPorts&) = delete;
    SerialPorts& operator=(const SerialPorts&) = delete;

    // Takes the devices present from `directory` and rebuilds the table from them (closing any
    // records it held): the ports added by path first, then the listed ones in natural order,
    // maxPorts in all (the last in order are left out). A listing that fails (said on standard
    // error) leaves the added ports only. Returns 1 when the table holds a port, else 0. The caller
    // keeps the result with setEnumerated.
    int enumeratePorts(DeviceDirectory& directory);

    // Puts one port the system does not list (a path given by the user, a pty) into the table
    // and keeps it there across enumerations. An empty name stands for the path's last
    // component. Returns the port's index, or -1 when the name or path is too long or the table
    // already holds as many ports as it can.
    int addPort(std::string_view devicePath, std::string_view portName = {});

    // Opens the record's path unless it is open (openListed: notFound where the device listed has
    // gone), then configures it (that result is ignored). Whether it worked shows in the record's
    // isOpen; the result says why it did not.
    OpenResult openPort(int portIndex);
    // Closes one record after its pending transfers have given up; it can be opened again.
    void closePort(int portIndex);

    // Stores new settings in the record and reconfigures an open port; settings equal to the
    // record's change nothing.
    void applyPortSettings(int portIndex, const PortSettings& settings);

    // Closes every record (after any pending transfer on it has given up) and empties the
    // table. Ports added by path come back with the next enumeration.
    void closeAllPorts();

    // The record at an index, or none for an index outside 0..count()-1.
    std::shared_ptr<SerialPort> port(int portIndex) const;
    // The index of the record whose path is `devicePath`, or -1.
    int indexOf(std::string_view devicePath) const;
    int count() const;
    // Bit i set for each of the slots 0..31 that holds a record.
    std::uint32_t presenceMask() const;

    // 1 when the last enumeration found a port; kept for the callers, who set and clear it.
    int enumerated() const { return enumerated_.load(std::memory_order_acquire); }
    void setEnumerated(int flag) { enumerated_.store(flag, std::memory_order_release); }

    // Settings copied into every record that enumeration or addPort creates.
    PortSettings defaultSettings() const;
    void setDefaultSettings(const PortSettings& settings);

private:
    std::shared_ptr<SerialPort> makeRecord(const PortEntry& entry) const;
    std::vector<std::shared_ptr<SerialPort>> takeRecords();

    const PortKind kind_;
    mutable std::mutex tableMutex_; // guards the members below (not the records' I/O)
    std::vector<std::shared_ptr<SerialPort>> table_;
    std::vector<PortEntry> added_;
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

// Makes any pending read and write on the record give up; returns when neither is in progress.
// Safe from any thread.
void abortPortIo(SerialPort& port);

// Discards the port's pending output (purgeFlag::txClear) and/or input (purgeFlag::rxClear).
// Returns 0, or 1 when the port is not open or the purge failed. Waits for a pending transfer.
int purgePort(SerialPort& port, int flags);

namespace detail {
// What the operating system side provides.
int configureLine(LinkIo::Handle& handle, const PortSettings& settings); // 0, or 1 on failure
int purgeLine(LinkIo::Handle& handle, int flags);                        // 0, or 1 on failure
// Appends the devices of `kind` present; false (after saying why on standard error) when the
// system could not be asked.
bool listSerialDevices(PortKind kind, std::vector<PortEntry>& found);
// Presence of a port given by path: the path is still there.
LinkIo::PresenceTest pathPresence(const std::string& devicePath);
} // namespace detail

} // namespace fwup
