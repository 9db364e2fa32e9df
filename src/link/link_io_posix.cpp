// The transfers of every link on POSIX: a non-blocking descriptor polled together with an
// eventfd that stands for the cancel event.
#include "link/link_io_posix.h"

#include "link/link_io_detail.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace fwup {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longest single wait: between two waits the device's presence is tested.
constexpr int waitSliceMs = 1000;

// How long a transfer may take, in the clock's own unit: the comparisons with the time elapsed
// happen in it, and a limit in a coarser unit would overflow there.
Clock::duration limitOf(std::uint32_t timeoutMs) {
    return timeoutMs == LinkIo::forever ? Clock::duration::max() : milliseconds(timeoutMs);
}

enum class Flow { more, ended };

// Moves what the descriptor takes or gives without waiting; `done` counts the bytes moved.
// Ends on a hang-up (a read of 0 on a tty) and on any error but "try again", both of which say
// that the device is gone (`gone` is set).
template <typename Transfer>
Flow transferAvailable(Transfer transfer, std::uint32_t length, std::uint32_t& done,
                       std::atomic<bool>& gone) {
    while (done < length) {
        const ssize_t n = transfer(done, length - done);
        if (n > 0) {
            done += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Flow::more;
        gone.store(true, std::memory_order_release);
        return Flow::ended;
    }
    return Flow::more;
}

enum class Wake { ready, cancelled, gone, elapsed };

// Waits until the descriptor is ready for `events`, the cancel event is set or the time is up.
// A set cancel event is consumed here: the transfer that notices it is the one that gives up.
Wake waitFor(LinkIo::Handle& handle, short events, int timeoutMs) {
    std::array<pollfd, 2> fds{pollfd{handle.fd.get(), events, 0},
                              pollfd{handle.cancel.get(), POLLIN, 0}};
    const int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0) return errno == EINTR ? Wake::ready : Wake::gone;
    if (n == 0) return Wake::elapsed;
    if (fds[1].revents & POLLIN) {
        link_detail::resetCancel(handle);
        return Wake::cancelled;
    }
    // Readable with a hang-up still goes to the read, which reports the end after the data.
    if (fds[0].revents & events) return Wake::ready;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return Wake::gone;
    return Wake::ready;
}

// Whether a read would find something (or the end) now, without waiting.
bool readable(LinkIo::Handle& handle) {
    pollfd fd{handle.fd.get(), POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1;
}

int sliceMs(Clock::duration left) {
    const auto ms = std::chrono::ceil<milliseconds>(left).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, waitSliceMs));
}

// Whether a transfer that has to wait goes on: the cancel event, a hang-up, a time that ran
// out or a device that has gone end it (the last two set `gone`).
template <typename Present>
bool keepWaiting(LinkIo::Handle& handle, short events, Clock::time_point start,
                 Clock::duration limit, Present present, std::atomic<bool>& gone) {
    const auto elapsed = Clock::now() - start;
    if (elapsed >= limit) return false;
    const Wake wake = waitFor(handle, events, sliceMs(limit - elapsed));
    if (wake == Wake::cancelled) return false;
    if (wake == Wake::gone ||
        (wake == Wake::elapsed && Clock::now() - start < limit && !present())) {
        gone.store(true, std::memory_order_release);
        return false;
    }
    return true;
}

// Moves `length` bytes with `move` (a read or a write of the descriptor), waiting for `events`
// whenever the descriptor takes or gives nothing. How many moved: `length` unless the time ran
// out, the transfer was cancelled or the device went away.
template <typename Present, typename Move>
std::uint32_t moveAll(LinkIo::Handle& handle, short events, std::uint32_t length,
                      std::uint32_t timeoutMs, Present present, Move move,
                      std::atomic<bool>& gone) {
    const auto start = Clock::now();
    const Clock::duration limit = limitOf(timeoutMs);
    std::uint32_t done = 0;
    while (transferAvailable(move, length, done, gone) == Flow::more && done < length &&
           keepWaiting(handle, events, start, limit, present, gone)) {
    }
    return std::min(done, length);
}

} // namespace

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace link_detail {

void signalCancel(LinkIo::Handle& handle) noexcept {
    const std::uint64_t one = 1;
    (void)!::write(handle.cancel.get(), &one, sizeof one);
}

void resetCancel(LinkIo::Handle& handle) noexcept {
    std::uint64_t value = 0;
    (void)!::read(handle.cancel.get(), &value, sizeof value);
}

void closeHandle(LinkIo::Handle& handle) noexcept {
    // A tty stays exclusive while anyone else has it open (a pty's other side does): leave it as
    // it was found.
    if (handle.exclusive) (void)::ioctl(handle.fd.get(), TIOCNXCL);
    handle.exclusive = false;
    handle.fd.reset();
}

bool hasDevice(const LinkIo::Handle& handle) noexcept {
    return static_cast<bool>(handle.fd);
}

} // namespace link_detail

std::string accessAdvice(const std::string& devicePath, UsbIds usb) {
    std::string advice = "run the updater as a user who may open it";
    struct stat info {};
    if (::stat(devicePath.c_str(), &info) == 0 && info.st_gid != 0) {
        std::string group = std::to_string(info.st_gid);
        if (const struct group* entry = ::getgrgid(info.st_gid)) group = entry->gr_name;
        advice = "ask to be added to the group '" + group + "', which owns it (and log in again)";
    }
    if (usb.vendorId == lmrVendorId)
        advice = "install the package " FWUP_PACKAGE_NAME ", whose udev rule " FWUP_UDEV_RULE
                 " gives the user at the computer access to LMR instruments, and plug the "
                 "instrument in again; or " +
                 advice;
    return advice;
}

LinkIo::LinkIo() : handle_(std::make_unique<Handle>()) {
    handle_->cancel.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
}

LinkIo::~LinkIo() {
    link_detail::closeHandle(*handle_); // nobody else uses a link that goes
}

bool LinkIo::valid() const {
    return static_cast<bool>(handle_->cancel);
}

OpenResult link_detail::openDevice(LinkIo::Handle& handle, const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        switch (errno) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return OpenResult::notFound;
        case EACCES:
        case EPERM:
            return OpenResult::accessDenied;
        case EBUSY: // a tty that another program holds exclusively
            return OpenResult::inUse;
        default:
            return OpenResult::failed;
        }
    }
    // The claim: a lock every updater takes (also where the device takes no exclusive open),
    // and a tty's exclusive mode, which refuses every later open but root's.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? OpenResult::inUse : OpenResult::failed;
    handle.exclusive = ::ioctl(fd.get(), TIOCEXCL) == 0;
    handle.fd = std::move(fd);
    return OpenResult::opened;
}

std::uint32_t LinkIo::write(const std::uint8_t* buffer, std::uint32_t length,
                            std::uint32_t timeoutMs) {
    const std::unique_lock lock = lockTransfer(writeLock_, buffer, length, timeoutMs);
    if (!lock.owns_lock()) return 0;
    const auto writeSome = [&](std::uint32_t offset, std::uint32_t count) {
        return ::write(handle_->fd.get(), buffer + offset, count);
    };
    const std::uint32_t sent = moveAll(
        *handle_, POLLOUT, length, timeoutMs, [this] { return present(); }, writeSome, hungUp_);
    return sent == length ? length : 0;
}

std::uint32_t LinkIo::read(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs,
                           std::uint32_t* received) {
    if (received) *received = 0;
    const std::unique_lock lock = lockTransfer(readLock_, buffer, length, timeoutMs);
    if (!lock.owns_lock()) return 0;
    const auto readSome = [&](std::uint32_t offset, std::uint32_t count) {
        return ::read(handle_->fd.get(), buffer + offset, count);
    };
    const std::uint32_t got = moveAll(
        *handle_, POLLIN, length, timeoutMs, [this] { return present(); }, readSome, hungUp_);
    if (received) *received = got;
    return got == length ? length : 0;
}

std::uint32_t LinkIo::readOne(std::uint8_t* buffer, std::uint32_t capacity,
                              std::uint32_t timeoutMs) {
    const Clock::duration limit = limitOf(timeoutMs);
    const std::unique_lock lock = lockTransfer(readLock_, buffer, capacity, timeoutMs);
    if (!lock.owns_lock()) return 0;
    Handle& handle = *handle_;

    const auto start = Clock::now();
    const auto wait = [&] {
        return keepWaiting(
            handle, POLLIN, start, limit, [this] { return present(); }, hungUp_);
    };
    // Poll first: a report is mostly still to come when its reader starts, and a read that finds
    // nothing costs far more than a poll where another process serves the node (umockdev's
    // testbed answers every read of a hidraw node through its ioctl handler). With a time-out
    // of 0 (dropping what came late) nothing is read unless something is there.
    if (!readable(handle) && !wait()) return 0;
    for (;;) {
        const ssize_t n = ::read(handle.fd.get(), buffer, capacity);
        if (n > 0) return static_cast<std::uint32_t>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            hungUp_.store(true, std::memory_order_release);
            return 0;
        }
        if (!wait()) return 0;
    }
}

} // namespace fwup
