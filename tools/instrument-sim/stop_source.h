#pragma once

#include "instrument-sim/file_descriptor.h"

namespace fwup::sim {

// SIGINT, SIGTERM and SIGHUP as a readable descriptor instead of handlers, so that stopping
// needs no global flag. Create it before any other thread: it blocks those signals.
class StopSignals {
public:
    StopSignals();
    int fd() const { return fd_.get(); }
    bool valid() const { return static_cast<bool>(fd_); }

private:
    FileDescriptor fd_;
};

// A stop request another thread can raise (tests).
class StopEvent {
public:
    StopEvent();
    int fd() const { return fd_.get(); }
    void raise();

private:
    FileDescriptor fd_;
};

} // namespace fwup::sim
