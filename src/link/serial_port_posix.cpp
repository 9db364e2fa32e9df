#include "link/serial_line_posix.h"
#include "link/serial_port.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace fwup {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longest single wait: between two waits the device's presence is checked, so an unplugged
// adapter ends a transfer within about this time.
constexpr int waitSliceMs = 1000;
// A write has no time-out of its own; this is the driver-level "never" it stands for.
constexpr milliseconds writeTimeout{0xFFFFFFFFu};

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

} // namespace

// The port's descriptor and the cancel event. `fd` changes only with both of the record's
// locks held; `open` mirrors it for lock-free isOpen.
struct PortIo {
    UniqueFd fd;
    UniqueFd cancel; // eventfd: readable while set
    std::atomic<bool> open{false};
};

void PortIoDeleter::operator()(PortIo* io) const noexcept {
    std::default_delete<PortIo>{}(io);
}

namespace {

struct BaudRate {
    std::uint32_t rate;
    speed_t code;
};

constexpr std::array baudRates{
    BaudRate{50, B50},           BaudRate{75, B75},           BaudRate{110, B110},
    BaudRate{134, B134},         BaudRate{150, B150},         BaudRate{200, B200},
    BaudRate{300, B300},         BaudRate{600, B600},         BaudRate{1200, B1200},
    BaudRate{1800, B1800},       BaudRate{2400, B2400},       BaudRate{4800, B4800},
    BaudRate{9600, B9600},       BaudRate{19200, B19200},     BaudRate{38400, B38400},
    BaudRate{57600, B57600},     BaudRate{115200, B115200},   BaudRate{230400, B230400},
    BaudRate{460800, B460800},   BaudRate{500000, B500000},   BaudRate{576000, B576000},
    BaudRate{921600, B921600},   BaudRate{1000000, B1000000}, BaudRate{1152000, B1152000},
    BaudRate{1500000, B1500000}, BaudRate{2000000, B2000000}, BaudRate{2500000, B2500000},
    BaudRate{3000000, B3000000}, BaudRate{3500000, B3500000}, BaudRate{4000000, B4000000},
};

std::optional<speed_t> speedFor(std::uint32_t rate) {
    const auto it = std::find_if(baudRates.begin(), baudRates.end(),
                                 [rate](const BaudRate& b) { return b.rate == rate; });
    if (it == baudRates.end()) return std::nullopt;
    return it->code;
}

std::optional<tcflag_t> characterSize(std::uint8_t dataBits) {
    constexpr std::array<tcflag_t, 4> sizes{CS5, CS6, CS7, CS8};
    if (dataBits < 5 || dataBits > 8) return std::nullopt;
    return sizes[dataBits - 5u];
}

std::optional<tcflag_t> parityFlags(std::uint8_t parity) {
    // By parity code: none, odd, even, mark, space.
    constexpr std::array<tcflag_t, 5> flags{0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD,
                                            PARENB | CMSPAR};
    if (parity >= flags.size()) return std::nullopt;
    return flags[parity];
}

// Unix98 pty slaves: the majors the kernel reserves for them.
bool isPty(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    const auto group = major(info.st_rdev);
    return group >= 136 && group <= 143;
}

// True unless the device path is gone, as it is once an adapter has been unplugged.
bool devicePresent(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

enum class Flow { more, ended };

// Moves what the descriptor takes or gives without waiting; `done` counts the bytes moved.
// Ends on a hang-up (a read of 0 on a tty) and on any error but "try again".
template <typename Transfer>
Flow transferAvailable(Transfer transfer, std::uint32_t length, std::uint32_t& done) {
    while (done < length) {
        const ssize_t n = transfer(done, length - done);
        if (n > 0) {
            done += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Flow::more;
        return Flow::ended;
    }
    return Flow::more;
}

enum class Wake { ready, cancelled, gone, elapsed };

// Waits until the port is ready for `events`, the cancel event is set or the time is up. A set
// cancel event is consumed here: the transfer that notices it is the one that gives up.
Wake waitForPort(PortIo& io, short events, int timeoutMs) {
    std::array<pollfd, 2> fds{pollfd{io.fd.get(), events, 0}, pollfd{io.cancel.get(), POLLIN, 0}};
    const int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0) return errno == EINTR ? Wake::ready : Wake::gone;
    if (n == 0) return Wake::elapsed;
    if (fds[1].revents & POLLIN) {
        detail::resetCancel(io);
        return Wake::cancelled;
    }
    // Readable with a hang-up still goes to the read, which reports the end after the data.
    if (fds[0].revents & events) return Wake::ready;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return Wake::gone;
    return Wake::ready;
}

int sliceMs(Clock::duration left) {
    const auto ms = std::chrono::ceil<milliseconds>(left).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, waitSliceMs));
}

} // namespace

namespace detail {

PortIoPtr createPortIo() {
    const int cancel = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (cancel < 0) return nullptr;
    auto io = std::make_unique<PortIo>();
    io->cancel.reset(cancel);
    return PortIoPtr(io.release());
}

bool isHandleOpen(const PortIo& io) noexcept {
    return io.open.load(std::memory_order_acquire);
}

bool openPortHandle(PortIo& io, const std::string& devicePath) {
    if (io.fd) return true;
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    io.fd.reset(fd);
    io.open.store(true, std::memory_order_release);
    return true;
}

bool makeLineSettings(const PortSettings& settings, termios& tio) {
    const auto speed = speedFor(settings.baudRate);
    const auto size = characterSize(settings.dataBits);
    const auto parity = parityFlags(settings.parity);
    // POSIX lines know one or two stop bits only.
    const bool stopBitsKnown =
        settings.stopBits == stopBitsCode::one || settings.stopBits == stopBitsCode::two;
    if (!speed || !size || !parity || !stopBitsKnown) return false;

    ::cfmakeraw(&tio);
    // Bytes that fail the parity check arrive as 0: checked, neither dropped nor marked.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNPAR | PARMRK | INPCK);
    if (*parity != 0) tio.c_iflag |= INPCK;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CREAD | CLOCAL | *size | *parity;
    if (settings.stopBits == stopBitsCode::two) tio.c_cflag |= CSTOPB;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return ::cfsetispeed(&tio, *speed) == 0 && ::cfsetospeed(&tio, *speed) == 0;
}

int configurePortHandle(PortIo& io, const PortSettings& settings) {
    if (!io.fd) return 1;
    termios tio{};
    if (::tcgetattr(io.fd.get(), &tio) != 0 || !makeLineSettings(settings, tio)) return 1;
    // A pty keeps no parity or character size, and the C library reports that as EINVAL
    // although everything else was applied; a pty carries bytes unchanged, so that is success.
    if (::tcsetattr(io.fd.get(), TCSANOW, &tio) != 0 && !(errno == EINVAL && isPty(io.fd.get())))
        return 1;

    // Raise DTR and RTS, as adapters that power the line from them need; a pty has neither.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(io.fd.get(), TIOCMBIS, &lines);
    return 0;
}

void closePortHandle(PortIo& io) noexcept {
    io.open.store(false, std::memory_order_release);
    io.fd.reset();
}

void signalCancel(PortIo& io) noexcept {
    const std::uint64_t one = 1;
    (void)!::write(io.cancel.get(), &one, sizeof one);
}

void resetCancel(PortIo& io) noexcept {
    std::uint64_t value = 0;
    (void)!::read(io.cancel.get(), &value, sizeof value);
}

} // namespace detail

std::uint32_t portWrite(SerialPort* port, const std::uint8_t* buffer, std::uint32_t length) {
    if (port == nullptr || buffer == nullptr || length == 0 || !port->io) return 0;
    std::lock_guard lock(port->writeLock);
    PortIo& io = *port->io;
    if (!io.fd) return 0;

    const auto start = Clock::now();
    std::uint32_t sent = 0;
    const auto writeSome = [&](std::uint32_t offset, std::uint32_t count) {
        return ::write(io.fd.get(), buffer + offset, count);
    };
    while (transferAvailable(writeSome, length, sent) == Flow::more && sent < length) {
        if (Clock::now() - start >= writeTimeout) break;
        const Wake wake = waitForPort(io, POLLOUT, waitSliceMs);
        if (wake == Wake::cancelled || wake == Wake::gone) break;
        if (wake == Wake::elapsed && !devicePresent(port->devicePath)) break;
    }
    port->bytesSent += sent;
    return sent >= length ? length : 0;
}

std::uint32_t portRead(SerialPort* port, std::uint8_t* buffer, std::uint32_t length,
                       std::uint32_t timeoutMs) {
    if (port == nullptr || buffer == nullptr || length == 0 || !port->io) return 0;
    const milliseconds timeout{timeoutMs};
    std::unique_lock lock(port->readLock, std::defer_lock);
    if (!lock.try_lock_for(timeout)) return 0;
    PortIo& io = *port->io;
    if (!io.fd) return 0;

    const auto start = Clock::now();
    std::uint32_t got = 0;
    const auto readSome = [&](std::uint32_t offset, std::uint32_t count) {
        return ::read(io.fd.get(), buffer + offset, count);
    };
    while (transferAvailable(readSome, length, got) == Flow::more && got < length) {
        const auto elapsed = Clock::now() - start;
        if (elapsed >= timeout) break;
        const Wake wake = waitForPort(io, POLLIN, sliceMs(timeout - elapsed));
        if (wake == Wake::cancelled || wake == Wake::gone) break;
        if (wake == Wake::elapsed && Clock::now() - start < timeout &&
            !devicePresent(port->devicePath))
            break;
    }
    port->bytesReceived += got;
    return got >= length ? length : 0;
}

int purgePort(SerialPort& port, int flags) {
    if (!port.io) return 1;
    std::scoped_lock locks(port.readLock, port.writeLock);
    if (!port.io->fd) return 1;
    const bool input = (flags & purgeFlag::rxClear) != 0;
    const bool output = (flags & purgeFlag::txClear) != 0;
    if (!input && !output) return 0;
    const int queue = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    return ::tcflush(port.io->fd.get(), queue) == 0 ? 0 : 1;
}

} // namespace fwup
