/*
 * Builds both stop sources as descriptors: blocked termination signals read through a signalfd,
 * and an eventfd that raise() bumps by one, so it reads as ready.
 */
#include "instrument-sim/stop_source.h"

#include <csignal>
#include <cstdint>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace fwup::sim {

StopSignals::StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // If blocking fails, fd_ stays empty, valid() reports false, and the signals stay unblocked.
    if (sigprocmask(SIG_BLOCK, &set, nullptr) == 0)
        fd_ = FileDescriptor(signalfd(-1, &set, SFD_CLOEXEC));
}

StopEvent::StopEvent() : fd_(eventfd(0, EFD_CLOEXEC)) {}

void StopEvent::raise() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd_.get(), &one, sizeof one);
}

} // namespace fwup::sim
