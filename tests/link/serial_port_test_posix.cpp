#include "link/serial_line_posix.h"
#include "link/serial_port.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fwup {
namespace {

// A device named by its path on the command line: an absolute path, as Linux names devices.
TEST(DevicePath, IsAnAbsolutePath) {
    for (const auto& [text, path] : {std::pair{"/dev/ttyACM0", true}, std::pair{"/dev/pts/4", true},
                                     std::pair{"ttyACM0", false}, std::pair{"COM5", false}}) {
        EXPECT_EQ(isDevicePath(text), path) << text;
        std::string problem;
        EXPECT_EQ(parseDeviceSelector(text, problem).has_value(), path) << text;
    }
}

using namespace std::chrono_literals;

constexpr std::uint32_t forever = LinkIo::forever; // a read that only an abort or hang-up ends

// Generous bound for anything a test waits for; nothing is timed against it.
constexpr auto patience = 20s;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}
std::string text(const std::uint8_t* data, std::size_t n) {
    return {data, data + n};
}

// A pty pair whose slave is in the table by path and open; the test plays the device on the
// master.
class PtyPort : public ::testing::Test {
protected:
    void SetUp() override {
        int master = -1;
        int slave = -1;
        char name[256] = {};
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        master_ = Fd(master);
        slave_ = Fd(slave);
        ASSERT_EQ(ports_.addPort(name, "pty"), 0);
        ports_.open(0);
        port_ = ports_.record(0);
        ASSERT_TRUE(port_ && port_->isOpen());
    }

    void deviceSends(std::string_view data) {
        ASSERT_EQ(::write(master_.get(), data.data(), data.size()),
                  static_cast<ssize_t>(data.size()));
    }

    // What the device received, once `n` bytes are there (or whatever came within patience).
    std::string deviceReceives(std::size_t n) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + patience;
        while (got.size() < n && std::chrono::steady_clock::now() < until) {
            pollfd p{master_.get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t r = ::read(master_.get(), buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0) break;
            got.append(buf, static_cast<std::size_t>(r));
        }
        return got;
    }

    // Bytes waiting in the port's input queue.
    int pendingInput() const {
        int n = -1;
        ::ioctl(slave_.get(), FIONREAD, &n);
        return n;
    }

    // Starts a read that only an abort or the end of the line can finish, and returns once
    // it is under way (it holds the read lock for its whole duration).
    std::future<std::uint32_t> startBlockedRead(std::uint8_t* buffer, std::uint32_t length) {
        auto read = std::async(std::launch::async, [this, buffer, length] {
            return portRead(port_.get(), buffer, length, forever);
        });
        const auto until = std::chrono::steady_clock::now() + patience;
        while (!port_->io.readPending() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return read;
    }

    termios lineSettings() const {
        termios tio{};
        EXPECT_EQ(::tcgetattr(slave_.get(), &tio), 0);
        return tio;
    }

    Fd master_;
    Fd slave_;
    SerialPorts ports_;
    std::shared_ptr<SerialPort> port_;
};

TEST_F(PtyPort, WritesAndReadsWholeBuffers) {
    const auto hello = bytes("hello");
    EXPECT_EQ(portWrite(port_.get(), hello.data(), 5), 5u);
    EXPECT_EQ(deviceReceives(5), "hello");

    deviceSends("world!");
    std::uint8_t buf[6] = {};
    EXPECT_EQ(portRead(port_.get(), buf, 6, 5000), 6u);
    EXPECT_EQ(text(buf, 6), "world!");
    EXPECT_EQ(port_->bytesSent, 5u);
    EXPECT_EQ(port_->bytesReceived, 6u);
}

// A read without a time limit goes on waiting, slice after slice, until its bytes come.
TEST_F(PtyPort, AReadWithoutTimeLimitWaitsForItsBytes) {
    std::uint8_t buf[2] = {};
    auto read = startBlockedRead(buf, 2);
    std::this_thread::sleep_for(1200ms); // past the first wait slice
    deviceSends("ok");
    ASSERT_EQ(read.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(read.get(), 2u);
    EXPECT_EQ(text(buf, 2), "ok");
}

TEST_F(PtyPort, ReadOnASilentLineTimesOutWithZero) {
    std::uint8_t buf[1] = {};
    EXPECT_EQ(portRead(port_.get(), buf, 1, 100), 0u);
}

TEST_F(PtyPort, PartialReadReturnsZeroAndTheBytesAreConsumed) {
    deviceSends("abc");
    std::uint8_t buf[7] = {};
    EXPECT_EQ(portRead(port_.get(), buf, 7, 300), 0u);

    // The next answer starts clean: the three stray bytes are not read again.
    deviceSends("xyz");
    EXPECT_EQ(portRead(port_.get(), buf, 3, 5000), 3u);
    EXPECT_EQ(text(buf, 3), "xyz");
}

TEST_F(PtyPort, AbortEndsABlockedReadWhileWritesGoOn) {
    std::uint8_t buf[10] = {};
    auto read = startBlockedRead(buf, sizeof buf);

    // Writes run beside the pending read, before and during the abort.
    const auto ping = bytes("ping");
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int i = 0; i < 50; ++i)
            if (portWrite(port_.get(), ping.data(), 4) == 4) ++written;
    });
    port_->io.abort();
    EXPECT_EQ(read.get(), 0u);
    writer.join();
    EXPECT_EQ(written, 50);
    std::string expected;
    for (int i = 0; i < 50; ++i)
        expected += "ping";
    EXPECT_EQ(deviceReceives(expected.size()), expected);

    // The cancel is spent: the next transfers work as usual.
    deviceSends("ok");
    EXPECT_EQ(portRead(port_.get(), buf, 2, 5000), 2u);
    EXPECT_EQ(text(buf, 2), "ok");
    EXPECT_EQ(portWrite(port_.get(), ping.data(), 4), 4u);
}

TEST_F(PtyPort, HangUpEndsAPendingReadAndLaterWrites) {
    std::uint8_t buf[10] = {};
    auto read = startBlockedRead(buf, sizeof buf);
    master_.reset();
    EXPECT_EQ(read.get(), 0u);

    const auto ping = bytes("ping");
    EXPECT_EQ(portWrite(port_.get(), ping.data(), 4), 0u);
    EXPECT_EQ(portRead(port_.get(), buf, 1, 100), 0u);
}

TEST_F(PtyPort, CloseAllPortsEndsAPendingReadAndClosesTheRecord) {
    std::uint8_t buf[10] = {};
    auto read = startBlockedRead(buf, sizeof buf);
    ports_.closeAll();
    EXPECT_EQ(read.get(), 0u);
    EXPECT_EQ(ports_.count(), 0);

    // A record still held elsewhere stays usable and simply refuses.
    EXPECT_FALSE(port_->isOpen());
    const auto ping = bytes("ping");
    EXPECT_EQ(portWrite(port_.get(), ping.data(), 4), 0u);
    port_->io.abort();
}

// A pty keeps speed, stop bits and the odd-parity flag, but forces 8 bits without parity; the
// line settings themselves are checked on plain records below.
// Another updater (flock) and any other program but root's (the tty's exclusive mode) are kept
// away while the port is open, and let in once it is closed, also where the tty stays open
// elsewhere (here the pty's ends that the test holds).
TEST_F(PtyPort, TheClaimHoldsWhileTheRecordIsOpenAndEndsWithIt) {
    int exclusive = 0;
    ASSERT_EQ(::ioctl(slave_.get(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    EXPECT_NE(::flock(slave_.get(), LOCK_EX | LOCK_NB), 0);

    ports_.close(0);
    ASSERT_EQ(::ioctl(slave_.get(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_EQ(::flock(slave_.get(), LOCK_EX | LOCK_NB), 0);
}

TEST_F(PtyPort, OpensAt115200OddParityOneStopBitRaw) {
    const termios tio = lineSettings();
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_EQ(tio.c_cflag & (PARODD | CSTOPB | CRTSCTS | CLOCAL),
              static_cast<tcflag_t>(PARODD | CLOCAL));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(configurePort(*port_), 0);
}

TEST_F(PtyPort, NewSettingsReconfigureTheOpenPortAndEqualOnesDoNot) {
    // Change the line behind the record's back: applying the record's own settings again
    // must leave it alone.
    termios tio = lineSettings();
    ::cfsetospeed(&tio, B19200);
    ::cfsetispeed(&tio, B19200);
    ASSERT_EQ(::tcsetattr(slave_.get(), TCSANOW, &tio), 0);
    ports_.applyPortSettings(0, PortSettings{});
    tio = lineSettings();
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B19200));

    const PortSettings even{9600, 8, parityCode::even, stopBitsCode::two};
    ports_.applyPortSettings(0, even);
    EXPECT_EQ(port_->settings, even);
    tio = lineSettings();
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(tio.c_cflag & (PARODD | CSTOPB), static_cast<tcflag_t>(CSTOPB));
}

struct LineCase {
    PortSettings settings;
    speed_t speed;
    tcflag_t cflag; // under CSIZE | PARENB | PARODD | CMSPAR | CSTOPB
    bool parityChecked;
};

TEST(LineSettings, CarryTheRecordsSettings) {
    const LineCase cases[] = {
        {{115200, 8, parityCode::odd, stopBitsCode::one}, B115200, CS8 | PARENB | PARODD, true},
        {{9600, 7, parityCode::even, stopBitsCode::two}, B9600, CS7 | PARENB | CSTOPB, true},
        {{57600, 8, parityCode::none, stopBitsCode::one}, B57600, CS8, false},
        {{19200, 5, parityCode::mark, stopBitsCode::one},
         B19200,
         CS5 | PARENB | PARODD | CMSPAR,
         true},
        {{1200, 6, parityCode::space, stopBitsCode::one}, B1200, CS6 | PARENB | CMSPAR, true},
    };
    for (const auto& c : cases) {
        termios tio{};
        tio.c_cflag = CRTSCTS | HUPCL;
        tio.c_iflag = IXON | IXOFF | ICRNL;
        ASSERT_TRUE(detail::makeLineSettings(c.settings, tio)) << c.settings.baudRate;
        EXPECT_EQ(::cfgetospeed(&tio), c.speed);
        EXPECT_EQ(::cfgetispeed(&tio), c.speed);
        EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.cflag);
        EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL | CRTSCTS), static_cast<tcflag_t>(CREAD | CLOCAL));
        EXPECT_EQ((tio.c_iflag & INPCK) != 0, c.parityChecked);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | IGNPAR | PARMRK), 0u);
    }
}

TEST_F(PtyPort, SettingsTheLineCannotTakeFailToConfigure) {
    const PortSettings cases[] = {
        {12345, 8, parityCode::odd, stopBitsCode::one},
        {115200, 9, parityCode::odd, stopBitsCode::one},
        {115200, 8, 7, stopBitsCode::one},
        {115200, 8, parityCode::odd, stopBitsCode::onePointFive},
    };
    for (const auto& settings : cases) {
        port_->settings = settings;
        EXPECT_EQ(configurePort(*port_), 1) << settings.baudRate;
    }
    port_->settings = PortSettings{};
    EXPECT_EQ(configurePort(*port_), 0);
}

TEST_F(PtyPort, PurgeDropsPendingInput) {
    deviceSends("junk");
    const auto until = std::chrono::steady_clock::now() + patience;
    while (pendingInput() < 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(purgePort(*port_, purgeFlag::txClear | purgeFlag::rxClear), 0);
    EXPECT_EQ(pendingInput(), 0);

    deviceSends("ok");
    std::uint8_t buf[2] = {};
    EXPECT_EQ(portRead(port_.get(), buf, 2, 5000), 2u);
    EXPECT_EQ(text(buf, 2), "ok");
}

TEST(SerialPorts, APortThatCannotBeOpenedRefusesEverything) {
    SerialPorts ports;
    ASSERT_EQ(ports.addPort("/nonexistent/ttyX"), 0);
    ports.open(0);
    const auto port = ports.record(0);
    ASSERT_TRUE(port);
    EXPECT_EQ(port->name, "ttyX");
    EXPECT_FALSE(port->isOpen());
    std::uint8_t buf[4] = {1, 2, 3, 4};
    EXPECT_EQ(portWrite(port.get(), buf, 4), 0u);
    EXPECT_EQ(portRead(port.get(), buf, 4, 10), 0u);
    EXPECT_EQ(configurePort(*port), 1);
    EXPECT_EQ(purgePort(*port, purgeFlag::rxClear), 1);
    port->io.abort();
    EXPECT_EQ(portWrite(nullptr, buf, 4), 0u);
    EXPECT_EQ(portRead(nullptr, buf, 4, 10), 0u);
    EXPECT_FALSE(ports.record(1));
    EXPECT_FALSE(ports.record(-1));
}

TEST(SerialPorts, AddedPortsKeepTheirPlace) {
    SerialPorts ports;
    EXPECT_EQ(ports.addPort("/dev/a", "A"), 0);
    EXPECT_EQ(ports.addPort("/dev/b", "B"), 1);
    EXPECT_EQ(ports.addPort("/dev/a", "again"), 0);
    EXPECT_EQ(ports.addPort("/dev/" + std::string(maxDevicePathLength, 'p')), -1);
    EXPECT_EQ(ports.addPort("/dev/c", std::string(maxPortNameLength + 1, 'n')), -1);
    ASSERT_EQ(ports.count(), 2);
    EXPECT_EQ(ports.record(1)->name, "B");
    EXPECT_EQ(ports.record(1)->settings, PortSettings{});
}

// On Linux an LMR instrument is reached through the package's udev rule (the group comes
// second); any other device through the group that owns it.
TEST(AccessAdvice, NamesTheUdevRuleForInstrumentsOnly) {
    const std::string instrument = accessAdvice("/dev/null", UsbIds{lmrVendorId, 0x0A2A});
    EXPECT_EQ(instrument.find("install the package " FWUP_PACKAGE_NAME
                              ", whose udev rule " FWUP_UDEV_RULE),
              0u)
        << instrument;
    const std::string adapter = accessAdvice("/dev/null", UsbIds{0x0403, 0x6001});
    EXPECT_EQ(adapter.find(FWUP_UDEV_RULE), std::string::npos) << adapter;
    EXPECT_EQ(adapter, instrument.substr(instrument.size() - adapter.size())) << adapter;
}

} // namespace
} // namespace fwup
