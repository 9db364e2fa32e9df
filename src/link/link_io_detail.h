#pragma once

#include "link/link_io.h"

// The operating system's part of LinkIo that the shared code calls; link_io_<os>.cpp defines it.
namespace fwup::link_detail {

void signalCancel(LinkIo::Handle& handle) noexcept;
void resetCancel(LinkIo::Handle& handle) noexcept;
void closeHandle(LinkIo::Handle& handle) noexcept; // the cancel event stays

} // namespace fwup::link_detail
