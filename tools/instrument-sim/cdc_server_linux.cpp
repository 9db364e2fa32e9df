#include "instrument-sim/cdc_server_linux.h"

#include "instrument-sim/device_end.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fwup::sim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bytes taken off the line: when they came, and when the last of them is through the (paced)
// wire.
struct Arrival {
    std::vector<std::uint8_t> bytes;
    Clock::time_point arrived;
    Clock::time_point through;
};

// An answer, and when its last byte is through the wire.
struct Answer {
    std::vector<std::uint8_t> bytes;
    Clock::time_point due;
    bool blockAnswer = false;  // the answer to a write block
    bool blockAck = false;     // the acknowledgement of a programmed write block
    bool restart = false;      // the device restarts (in its other mode) once this has left
    bool started = false;      // the answer to the start-application command
    std::uint8_t command = 0;  // the bootloader request it answers
    Clock::time_point taken{}; // when the device took that request in
};

// Within this much of the next thing to do, a paced server spins instead of sleeping: a
// sleeping thread wakes up late, which the device would not.
constexpr milliseconds spinWindow{2};

std::chrono::microseconds sinceEpoch(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch());
}

} // namespace

CdcServer::CdcServer(UsbTestbed& testbed, std::string node, UsbTestbed::Device device,
                     ApplicationSession& application, RsSession& bootloader,
                     TurnaroundStats& turnaround)
    : testbed_(testbed), node_(std::move(node)), device_(std::move(device)),
      application_(application), session_(bootloader), turnaround_(turnaround) {}

bool CdcServer::plug(bool bootloader) {
    // Without a complete application in its flash the instrument can only run its bootloader.
    bootloader = bootloader || !session_.flash().sealed();
    device_.productId =
        bootloader ? dosemeter::bootloaderProductId : dosemeter::applicationProductId;
    end_ = testbed_.plugSerial(device_, node_, error_);
    if (!end_) return false;
    bootloader_ = bootloader;
    return true;
}

void CdcServer::unplug() {
    testbed_.unplug(device_);
    end_.reset();
    ++device_.deviceNumber; // the next enumeration gets the next number
}

void CdcServer::lingerUntilClosed() {
    // The last answer is on its way; the updater closes the port once it has it.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline) {
        pollfd pfd{end_.get(), POLLIN, 0};
        if (::poll(&pfd, 1, 10) > 0 && (pfd.revents & POLLHUP) && !(pfd.revents & POLLIN)) return;
        if (pfd.revents & POLLIN) discardInput(end_.get());
    }
}

ServeEnd CdcServer::serve(const CdcServeOptions& options, int stopFd) {
    const std::chrono::nanoseconds perByte = options.pace ? byteTime : std::chrono::nanoseconds{};
    const std::chrono::microseconds perBlock =
        options.pace ? options.writeTime : std::chrono::microseconds{};
    std::deque<Arrival> input;
    std::deque<Answer> output;
    Clock::time_point inputFree{}, deviceFree{}, outputFree{};
    // When the device leaves the bus and comes back; `never` while it stays (plain time points:
    // gcc's flow analysis misreads optionals here).
    constexpr Clock::time_point never = Clock::time_point::max();
    Clock::time_point leaveAt = never, returnAt = never, left{};
    // When each write block came and when its answer left, in order: a host that keeps one
    // block ahead sends block n + 2 once it has the answer to block n.
    std::vector<Clock::time_point> blocksIn;
    std::vector<Clock::time_point> answersOut;
    std::array<std::uint8_t, 4096> buffer{};

    // An answer leaves once the device has produced it and the wire is free.
    const auto schedule = [&](Answer answer, Clock::time_point ready) {
        answer.due = std::max(ready, outputFree) + perByte * answer.bytes.size();
        outputFree = answer.due;
        output.push_back(std::move(answer));
    };

    for (;;) {
        Clock::time_point now = Clock::now();
        if (now >= leaveAt) {
            unplug();
            leaveAt = never;
            left = now;
            returnAt = now + options.restartTime;
            input.clear();
            output.clear();
        }
        if (now >= returnAt) {
            returnAt = never;
            if (!plug(!bootloader_)) return ServeEnd::failed;
            busy_.restarted(left, Clock::now());
            ++restarts_;
            if (!bootloader_) application_.restart();
        }

        while (!output.empty() && output.front().due <= now) {
            const Answer answer = std::move(output.front());
            output.pop_front();
            // With the port closed there is nobody to take them: they are lost, as on a line.
            if (end_) writeAll(end_.get(), answer.bytes);
            busy_.request(answer.command, answer.taken, Clock::now());
            if (answer.blockAnswer) answersOut.push_back(Clock::now());
            if (answer.blockAck) phases_.blockAnswered(answersOut.back());
            if (answer.started && options.exitAfterStart) {
                lingerUntilClosed();
                return ServeEnd::started;
            }
            if (answer.restart) leaveAt = Clock::now();
        }

        // Requests reach the device once they are through the wire and it has finished the
        // one before (a write block keeps it busy while the flash takes it).
        const auto restarting = [&] { return leaveAt != never || returnAt != never; };
        while (!restarting() && !input.empty() && input.front().through <= now &&
               deviceFree <= now) {
            const Arrival arrival = std::move(input.front());
            input.pop_front();
            if (!bootloader_) {
                application_.receive(arrival.bytes);
                std::vector<std::uint8_t> text = application_.takeOutput();
                if (!text.empty())
                    schedule({std::move(text), {}, false, false, application_.restarting(), false},
                             now);
                continue;
            }
            session_.receive(arrival.bytes, sinceEpoch(now));
            for (Reply& reply : session_.takeReplies()) {
                if (reply.held) announceHold(*reply.held);
                if (reply.hangUp) {
                    unplug();
                    return ServeEnd::hungUp;
                }
                if (reply.bytes.empty()) continue;
                const Clock::time_point done =
                    std::max(now, deviceFree) +
                    (reply.blockAck ? perBlock : std::chrono::microseconds{});
                deviceFree = done;
                const bool block = reply.command == 2;
                if (!block) phases_.otherRequest(reply.command);
                if (block) {
                    phases_.blockIn(arrival.through);
                    // The host's turnaround: from the answer that let it go on to this block.
                    const std::size_t n = blocksIn.size();
                    if (n >= 2 && answersOut.size() >= n - 1)
                        turnaround_.add(std::chrono::duration_cast<std::chrono::microseconds>(
                            arrival.arrived - answersOut[n - 2]));
                    blocksIn.push_back(arrival.arrived);
                }
                const bool started = reply.command == 7;
                schedule({std::move(reply.bytes),
                          {},
                          block,
                          reply.blockAck,
                          started,
                          started,
                          reply.command,
                          now},
                         done);
            }
        }

        // Sleep until the next thing to do, or until the updater writes.
        Clock::time_point next = std::min(leaveAt, returnAt);
        if (!output.empty()) next = std::min(next, output.front().due);
        if (!input.empty() && !restarting())
            next = std::min(next, std::max(input.front().through, deviceFree));
        int timeoutMs = -1;
        if (next != never) {
            const auto left = next - Clock::now();
            timeoutMs = static_cast<int>(
                std::max<milliseconds::rep>(0, std::chrono::ceil<milliseconds>(left).count()));
            if (options.pace && left < spinWindow) timeoutMs = 0;
        }

        std::array<pollfd, 2> fds{{{end_ ? end_.get() : -1, POLLIN, 0}, {stopFd, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) {
            error_ = std::string("poll: ") + std::strerror(errno);
            return ServeEnd::failed;
        }
        if (fds[1].revents) return ServeEnd::stopped;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(end_.get(), buffer.data(), buffer.size());
            if (n > 0) {
                const Clock::time_point arrived = Clock::now();
                // A device that is restarting takes nothing in.
                if (!restarting()) {
                    const Clock::time_point through =
                        std::max(arrived, inputFree) + perByte * static_cast<std::size_t>(n);
                    inputFree = through;
                    input.push_back(
                        {{buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)},
                         arrived,
                         through});
                }
                continue;
            }
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Nobody has the port open (the updater opens it for one procedure at a time): the
            // line reports a hang-up until someone does.
            std::this_thread::sleep_for(timeoutMs < 0
                                            ? milliseconds(1)
                                            : std::min(milliseconds(1), milliseconds(timeoutMs)));
        } else if (timeoutMs == 0) {
            std::this_thread::yield();
        }
    }
}

} // namespace fwup::sim
