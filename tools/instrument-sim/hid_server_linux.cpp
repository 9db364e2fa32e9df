#include "instrument-sim/device_end.h"
#include "instrument-sim/hid_server.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace fwup::sim {
namespace {

using Clock = std::chrono::steady_clock;

// How long the start command's answer may wait to be read before the simulator exits.
constexpr auto lingerLimit = std::chrono::seconds(2);

} // namespace

bool HidServer::plug(const HidPlug& plug, FileDescriptor& end, std::string& error) {
    end = testbed_.plugHid(plug.device, plug.node, plug.descriptor, error, plug.readLength);
    return static_cast<bool>(end);
}

std::unique_ptr<HidServer> HidServer::open(UsbTestbed& testbed, HidPlug instrument,
                                           const std::vector<HidPlug>& decoys, std::string& error) {
    std::unique_ptr<HidServer> server(new HidServer(testbed, std::move(instrument)));
    for (const HidPlug& decoy : decoys) {
        server->decoys_.emplace_back();
        if (!server->plug(decoy, server->decoys_.back(), error)) return nullptr;
    }
    return server;
}

bool HidServer::plug() {
    return plug(instrument_, end_, error_);
}

bool HidServer::send(std::span<const std::uint8_t> report, bool pace) {
    if (pace) {
        // The report is through once the next frame has carried it.
        outputFree_ = std::max(Clock::now(), outputFree_) + reportTime;
        spinUntil(outputFree_);
    }
    return writeAll(end_.get(), report);
}

// Closing our end now would take away what the updater has not read yet: wait until it has.
void HidServer::waitUntilRead() {
    const Clock::time_point deadline = Clock::now() + lingerLimit;
    while (Clock::now() < deadline && testbed_.unreadInput(instrument_.device) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HidServer::unplug() {
    testbed_.unplug(instrument_.device);
    end_.reset();
}

ServeEnd HidServer::serve(HidSession& session, TurnaroundStats& turnaround,
                          const ServeOptions& options, int stopFd) {
    const std::size_t reportLength = session.outputReportLength();
    std::vector<std::uint8_t> pending;
    std::array<std::uint8_t, 4096> buffer{};
    // When our last block's status left (a plain pair, as in the pty server).
    Clock::time_point statusSent{};
    bool statusPending = false;
    for (;;) {
        std::vector<pollfd> fds{{stopFd, POLLIN, 0}};
        for (const FileDescriptor& decoy : decoys_)
            fds.push_back({decoy.get(), POLLIN, 0});
        const bool plugged = static_cast<bool>(end_);
        if (plugged) fds.push_back({end_.get(), POLLIN, 0});
        // Waiting for the host blocks, also while pacing: a paced server that spun here kept a
        // core busy for every instrument, which on a small machine slowed the hosts of several
        // instruments (and counted against them) far more than a wake-up's microseconds do. The
        // bus's own time (a frame per report) is still kept by spinning.
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            error_ = std::string("poll: ") + std::strerror(errno);
            return ServeEnd::failed;
        }
        if (fds[0].revents) return ServeEnd::stopped;
        for (std::size_t i = 0; i < decoys_.size(); ++i) {
            if (!fds[1 + i].revents) continue;
            const ssize_t n = ::read(decoys_[i].get(), buffer.data(), buffer.size());
            if (n > 0) decoyBytes_ += static_cast<std::uint64_t>(n);
        }
        if (!plugged || !fds.back().revents) continue;

        const ssize_t n = ::read(end_.get(), buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            error_ = n < 0 ? std::string("read: ") + std::strerror(errno) : "the node was closed";
            return ServeEnd::failed;
        }
        pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
        const Clock::time_point arrived = Clock::now();
        if (statusPending) {
            turnaround.add(
                std::chrono::duration_cast<std::chrono::microseconds>(arrived - statusSent));
            statusPending = false;
        }
        while (end_ && pending.size() >= reportLength) {
            if (options.pace) {
                // This report is through only a frame after the one before it.
                inputFree_ = std::max(Clock::now(), inputFree_) + reportTime;
                spinUntil(inputFree_);
            }
            const Clock::time_point taken = Clock::now();
            session.receive({pending.data(), reportLength});
            pending.erase(pending.begin(),
                          pending.begin() + static_cast<std::ptrdiff_t>(reportLength));
            std::optional<std::pair<std::uint8_t, Clock::time_point>> answered;
            for (const HidReply& reply : session.takeReplies()) {
                if (reply.held) {
                    announceHold(*reply.held);
                    continue;
                }
                if (reply.unplug) {
                    unplug();
                    pending.clear();
                    break;
                }
                // A write block's command is answered at once, its data with blockDone.
                if (reply.command != 2)
                    phases_.otherRequest(reply.command);
                else if (!reply.blockDone)
                    phases_.blockIn(taken);
                if (!send(reply.report, options.pace)) {
                    error_ = std::string("write: ") + std::strerror(errno);
                    return ServeEnd::failed;
                }
                // A request is answered by its last report (a status, then an answer).
                answered = {reply.command, Clock::now()};
                if (reply.blockDone) {
                    statusSent = Clock::now();
                    statusPending = true;
                    phases_.blockAnswered(statusSent);
                }
                if (reply.command == 7 && options.exitAfterStart) {
                    waitUntilRead();
                    return ServeEnd::started;
                }
            }
            if (answered) busy_.request(answered->first, taken, answered->second);
        }
    }
}

} // namespace fwup::sim
