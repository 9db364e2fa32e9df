#pragma once

#include "link/link_io.h"

#include <cstdint>
#include <mutex>
#include <string>

// The operating system's part of LinkIo that the shared code calls; link_io_<os>.cpp defines it.
namespace fwup::link_detail {

void signalCancel(LinkIo::Handle& handle) noexcept;
void resetCancel(LinkIo::Handle& handle) noexcept;
void closeHandle(LinkIo::Handle& handle) noexcept;     // the cancel event stays
bool hasDevice(const LinkIo::Handle& handle) noexcept; // a device is open
// Opens and claims the device at `path` into `handle`, which holds none (LinkIo::open).
OpenResult openDevice(LinkIo::Handle& handle, const std::string& path);

// Takes a transfer lock within the transfer's time-out; `forever` waits as long as it takes.
bool takeLock(std::unique_lock<TimedMutex>& lock, std::uint32_t timeoutMs);

} // namespace fwup::link_detail
