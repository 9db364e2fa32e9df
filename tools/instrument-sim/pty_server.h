#pragma once

#include "instrument-sim/file_descriptor.h"
#include "instrument-sim/rs_session.h"
#include "instrument-sim/summary.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>

namespace fwup::sim {

struct ServeOptions {
    bool pace = false;           // bytes at the speed of a 115200 8-O-1 wire
    bool exitAfterStart = false; // return once the start-application command is answered
};

enum class ServeEnd { stopped, started, hungUp, failed };

// The instrument's end of a serial line: a pseudo-terminal whose slave the updater opens.
class PtyServer {
public:
    // 11 bits per byte at 115200 baud.
    static constexpr std::chrono::nanoseconds byteTime{95'486};

    // Opens a pty pair, both ends raw, the slave at 115200 8-O-1. Empty (and `error` set) on
    // failure.
    static std::optional<PtyServer> open(std::string& error);

    const std::string& portPath() const { return portPath_; }
    // Why serve() ended with `failed`.
    const std::string& error() const { return error_; }
    // The programming as the instrument saw it: each run of write blocks after an erase.
    const ProgramPhases& programPhases() const { return phases_; }
    // What the instrument was busy with.
    const BusyTime& busyTime() const { return busy_; }

    // Serves requests until stopFd becomes readable, the session hangs up (the pty is closed
    // then), the start command was answered (with exitAfterStart; it returns once the updater
    // has closed the port, at most 2 s later) or the line fails.
    ServeEnd serve(RsSession& session, TurnaroundStats& turnaround, const ServeOptions& options,
                   int stopFd);

private:
    PtyServer(FileDescriptor master, FileDescriptor slave, std::string portPath);
    bool send(std::span<const std::uint8_t> bytes, bool pace);
    void lingerUntilClosed();

    FileDescriptor master_;
    // Held open so that the master never sees a hang-up while the updater has the port closed.
    FileDescriptor slave_;
    std::string portPath_;
    std::string error_;
    ProgramPhases phases_;
    BusyTime busy_;
    std::chrono::steady_clock::time_point inputFree_{};
    std::chrono::steady_clock::time_point outputFree_{};
};

} // namespace fwup::sim
