// The serial line on POSIX: termios settings, purges, and the presence of a port given by path.
#include "link/link_io_posix.h"
#include "link/serial_line_posix.h"
#include "link/serial_port.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

namespace fwup {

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

} // namespace

std::string portPathFromUser(std::string_view given) {
    return std::string(given);
}

bool isDevicePath(std::string_view text) {
    return text.starts_with('/');
}

std::string_view devicePathForm() {
    return "an absolute path such as /dev/ttyUSB0";
}

namespace detail {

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

int configureLine(LinkIo::Handle& handle, const PortSettings& settings) {
    const int fd = handle.fd.get();
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0 || !makeLineSettings(settings, tio)) return 1;
    // A pty keeps no parity or character size, and the C library reports that as EINVAL
    // although everything else was applied; a pty carries bytes unchanged, so that is success.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0 && !(errno == EINVAL && isPty(fd))) return 1;

    // Raise DTR and RTS, as adapters that power the line from them need; a pty has neither.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIS, &lines);
    return 0;
}

int purgeLine(LinkIo::Handle& handle, int flags) {
    const bool input = (flags & purgeFlag::rxClear) != 0;
    const bool output = (flags & purgeFlag::txClear) != 0;
    if (!input && !output) return 0;
    const int queue = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    return ::tcflush(handle.fd.get(), queue) == 0 ? 0 : 1;
}

LinkIo::PresenceTest pathPresence(const std::string& devicePath) {
    // Gone once the path is: an unplugged adapter takes its device node with it.
    return [devicePath] {
        struct stat info {};
        return ::stat(devicePath.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
    };
}

} // namespace detail

} // namespace fwup
