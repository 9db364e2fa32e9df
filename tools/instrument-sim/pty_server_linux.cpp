#include "instrument-sim/device_end.h"
#include "instrument-sim/pty_server.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace fwup::sim {
namespace {

using Clock = std::chrono::steady_clock;

std::string systemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool makeRaw(int fd, bool lineSettings) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    if (lineSettings) {
        // What the instrument's UART runs; a pty takes the speed but drops the parity bit.
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB);
        tio.c_cflag |= CS8 | PARENB | PARODD | CLOCAL | CREAD;
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
    }
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

std::chrono::microseconds sinceEpoch(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch());
}

} // namespace

PtyServer::PtyServer(FileDescriptor master, FileDescriptor slave, std::string portPath)
    : master_(std::move(master)), slave_(std::move(slave)), portPath_(std::move(portPath)) {}

std::optional<PtyServer> PtyServer::open(std::string& error) {
    int masterFd = -1;
    int slaveFd = -1;
    if (openpty(&masterFd, &slaveFd, nullptr, nullptr, nullptr) != 0) {
        error = systemError("openpty");
        return std::nullopt;
    }
    FileDescriptor master(masterFd);
    FileDescriptor slave(slaveFd);
    const char* name = ptsname(masterFd);
    if (!name) {
        error = systemError("ptsname");
        return std::nullopt;
    }
    const int flags = fcntl(masterFd, F_GETFL);
    if (fcntl(masterFd, F_SETFD, FD_CLOEXEC) != 0 || fcntl(slaveFd, F_SETFD, FD_CLOEXEC) != 0 ||
        flags < 0 || fcntl(masterFd, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = systemError("fcntl");
        return std::nullopt;
    }
    if (!makeRaw(masterFd, false) || !makeRaw(slaveFd, true)) {
        error = systemError("tcsetattr");
        return std::nullopt;
    }
    return PtyServer(std::move(master), std::move(slave), name);
}

bool PtyServer::send(std::span<const std::uint8_t> bytes, bool pace) {
    if (!pace) return writeAll(master_.get(), bytes);
    // Byte i is complete on the wire at start + (i + 1) byte times; hand each over then.
    const Clock::time_point start = std::max(Clock::now(), outputFree_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const Clock::time_point now = Clock::now();
        std::size_t due = done;
        while (due < bytes.size() && start + byteTime * static_cast<long>(due + 1) <= now)
            ++due;
        if (due == done) {
            spinUntil(start + byteTime * static_cast<long>(done + 1));
            continue;
        }
        if (!writeAll(master_.get(), bytes.subspan(done, due - done))) return false;
        done = due;
    }
    outputFree_ = start + byteTime * static_cast<long>(bytes.size());
    return true;
}

void PtyServer::lingerUntilClosed() {
    // Closing the master now would drop what the updater has not read yet, and bytes written
    // to a pty reach the other end only a little later. So let go of our own slave end and wait
    // until the updater closes the port (the master then reports a hang-up), within a bound.
    slave_.reset();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    std::array<std::uint8_t, 256> ignored{};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd pfd{master_.get(), POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return;
        if (pfd.revents & (POLLHUP | POLLERR)) return;
        if (::read(master_.get(), ignored.data(), ignored.size()) == 0) return;
    }
}

ServeEnd PtyServer::serve(RsSession& session, TurnaroundStats& turnaround,
                          const ServeOptions& options, int stopFd) {
    std::array<std::uint8_t, 4096> buffer{};
    // When our last block acknowledgement left (a plain pair: gcc's flow analysis misreads an
    // optional here under ThreadSanitizer).
    Clock::time_point ackSent{};
    bool ackPending = false;
    for (;;) {
        std::array<pollfd, 2> fds{{{master_.get(), POLLIN, 0}, {stopFd, POLLIN, 0}}};
        // While pacing, look without blocking, so that a frame is taken in the moment it is
        // written, as a wire would start carrying it.
        const int ready = poll(fds.data(), stopFd >= 0 ? 2 : 1, options.pace ? 0 : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            error_ = systemError("poll");
            return ServeEnd::failed;
        }
        if (stopFd >= 0 && fds[1].revents) return ServeEnd::stopped;
        if (!fds[0].revents) {
            if (options.pace) std::this_thread::yield();
            continue;
        }

        const ssize_t n = ::read(master_.get(), buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            error_ = n < 0 ? systemError("read") : "the port was closed";
            return ServeEnd::failed;
        }
        const Clock::time_point arrived = Clock::now();
        if (ackPending) {
            turnaround.add(
                std::chrono::duration_cast<std::chrono::microseconds>(arrived - ackSent));
            ackPending = false;
        }
        if (options.pace) {
            // The last of these bytes would only now be through a real wire.
            inputFree_ = std::max(arrived, inputFree_) + byteTime * n;
            spinUntil(inputFree_);
        }

        const Clock::time_point received = Clock::now();
        session.receive({buffer.data(), static_cast<std::size_t>(n)}, sinceEpoch(received));
        for (const Reply& reply : session.takeReplies()) {
            if (reply.command == 2)
                phases_.blockIn(received);
            else
                phases_.otherRequest(reply.command);
            if (reply.held) announceHold(*reply.held);
            if (reply.hangUp) {
                master_.reset();
                slave_.reset();
                return ServeEnd::hungUp;
            }
            if (!send(reply.bytes, options.pace)) {
                error_ = systemError("write");
                return ServeEnd::failed;
            }
            if (!reply.bytes.empty()) busy_.request(reply.command, received, Clock::now());
            if (reply.blockAck) {
                ackSent = Clock::now();
                ackPending = true;
                phases_.blockAnswered(ackSent);
            }
            if (reply.command == 7 && options.exitAfterStart && !reply.bytes.empty()) {
                lingerUntilClosed();
                return ServeEnd::started;
            }
        }
    }
}

} // namespace fwup::sim
