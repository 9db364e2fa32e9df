/*
 * POSIX versions of writing a whole buffer to a non-blocking descriptor, draining its input, and
 * waiting for a deadline by sleeping first and then spinning.
 */
#include "instrument-sim/device_end.h"

#include <cerrno>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace fwup::sim {

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A zero write or EAGAIN waits up to 1000 ms for room. If poll times out or fails, the
        // call returns true and the unsent rest is dropped.
        if (n < 0 && errno != EAGAIN) return false;
        pollfd pfd{fd, POLLOUT, 0};
        if (poll(&pfd, 1, 1000) <= 0) return true;
    }
    return true;
}

void discardInput(int fd) {
    std::uint8_t ignored[256];
    while (::read(fd, ignored, sizeof ignored) > 0) {
    }
}

void spinUntil(std::chrono::steady_clock::time_point deadline) {
    // Sleeps only when more than spinMargin remains, so short waits spin the whole time.
    if (deadline - std::chrono::steady_clock::now() > spinMargin)
        std::this_thread::sleep_until(deadline - spinMargin);
    while (std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

} // namespace fwup::sim
