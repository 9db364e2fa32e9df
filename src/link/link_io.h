#pragma once

#include "platform/timed_mutex.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace fwup {

// How opening a device went. `accessDenied` and `inUse` are worth telling the user about: the
// device is there, but this user may not open it, or another program holds it.
enum class OpenResult { opened, notFound, accessDenied, inUse, failed };

// The USB ids of a device, 0 where it has none.
struct UsbIds {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    friend bool operator==(const UsbIds&, const UsbIds&) = default;
};

// The USB vendor id of every LMR instrument: the USB transports look for it, and on Linux a
// device of it that may not be opened is reached through the package's udev rule.
inline constexpr std::uint16_t lmrVendorId = 0x1F03;

// How a user who may not open `devicePath` (a device with the ids `usb`) can get access to it,
// as a phrase for a message ("ask to be added to the group 'dialout', which owns it").
std::string accessAdvice(const std::string& devicePath, UsbIds usb);

class LinkIo;
// Opens the link of a device as it was listed: as LinkIo::open, but where the path no longer
// reaches the device listed (it went, or another one took its path, since the listing was made),
// the link is closed again and the device is `notFound`.
OpenResult openListed(LinkIo& io, const std::string& path);

// The cancellable, time-sliced transfers that every link makes, whatever device sits behind it
// (a serial port, a USB virtual serial port, a HID device). One read and one write may run at
// the same time, each holding its own lock for its whole duration; another thread ends both
// with abort(). A wait never lasts longer than a second at a time: between slices the device's
// presence is tested, so an unplugged device ends a transfer within about a second.
//
// The operating system's side lives in link_io_<os>.cpp: a file descriptor polled together with
// an eventfd on POSIX, overlapped I/O with events on Windows.
class LinkIo {
public:
    // A time-out that never runs out.
    static constexpr std::uint32_t forever = 0xFFFFFFFFu;

    // True while the device is still there; called between wait slices, on the transferring
    // thread. The default only knows that an open handle is there.
    using PresenceTest = std::function<bool()>;

    LinkIo();
    ~LinkIo();
    LinkIo(const LinkIo&) = delete;
    LinkIo& operator=(const LinkIo&) = delete;

    // False when the cancel event could not be made; such a record is never used.
    bool valid() const;
    // True between a successful open() and close(); needs no lock.
    bool isOpen() const { return open_.load(std::memory_order_acquire); }

    void setPresenceTest(PresenceTest test);
    // The presence test, asked now: true while the device is (still) there. Links whose port is
    // open only for a moment at a time ask this between their uses.
    bool present() const;
    // True once a transfer on the open handle found the device gone (a hang-up, an error of the
    // line, a failed presence test): the handle will never carry anything again. Cleared when the
    // record is opened again.
    bool hungUp() const { return hungUp_.load(std::memory_order_acquire); }

    // Opens `path` for reading and writing unless a handle is open (then: opened), and claims
    // the device for this program: nobody else may open it while the handle is open (another
    // updater never; another program not where the system keeps the claim: a tty, a Windows
    // device; a Linux hidraw node takes no exclusive open). A device held by someone else is
    // `inUse`. Waits for pending transfers.
    OpenResult open(const std::string& path);
    // Makes pending transfers give up (setting the cancel event until both locks are free),
    // then closes the handle. The record can be opened again.
    void close();

    // Writes all of `length` bytes; `length`, or 0 when that failed, timed out, was aborted or
    // the device went away. The write lock is waited for up to `timeoutMs` as well.
    std::uint32_t write(const std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs);
    // Reads exactly `length` bytes within `timeoutMs` (the read lock may take up to that long
    // too); `length` or 0. What arrived for a read that returns 0 is consumed all the same; its
    // count goes to `received` when given.
    std::uint32_t read(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs,
                       std::uint32_t* received = nullptr);
    // Reads what one transfer of the device brings (one HID report), at most `capacity` bytes,
    // within `timeoutMs`; the byte count, or 0.
    std::uint32_t readOne(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t timeoutMs);

    // Makes any pending read and write give up; returns when neither is in progress. Safe from
    // any thread.
    void abort();

    // Runs `use` with both transfer locks held, so that no transfer runs meanwhile (configuring
    // a line, purging its buffers); it gets the open handle, or null when none is open.
    template <class Use> auto withHandle(Use&& use) {
        std::scoped_lock locks(readLock_, writeLock_);
        return use(isOpen() ? handle_.get() : nullptr);
    }

    // True while a read holds its lock (for tests that need a read under way).
    bool readPending() {
        std::unique_lock lock(readLock_, std::try_to_lock);
        return !lock.owns_lock();
    }

    struct Handle; // the operating system's handle and cancel event

private:
    std::unique_lock<TimedMutex> lockCancelling(TimedMutex& lock);
    // The start of every transfer: `lock` taken within `timeoutMs`, for a transfer of `length`
    // bytes at `buffer` on an open device; a guard that owns no lock when there is none to make.
    std::unique_lock<TimedMutex> lockTransfer(TimedMutex& lock, const void* buffer,
                                              std::uint32_t length, std::uint32_t timeoutMs);

    std::unique_ptr<Handle> handle_;
    std::atomic<bool> open_{false};
    std::atomic<bool> hungUp_{false};
    TimedMutex readLock_;
    TimedMutex writeLock_;
    PresenceTest presence_;
};

} // namespace fwup
