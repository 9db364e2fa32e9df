#pragma once

#include <chrono>
#include <cstdint>
#include <span>

// What the simulator's ends of its lines and device nodes share: writing answers and keeping
// paced time.
namespace fwup::sim {

// Writes all of `bytes` to the non-blocking descriptor `fd`. When nobody reads and its buffer
// stays full for a second, the rest is dropped, as a wire would drop it. False on a write error.
bool writeAll(int fd, std::span<const std::uint8_t> bytes);

// Reads and drops what waits at the non-blocking descriptor `fd`.
void discardInput(int fd);

// Waits until `deadline`, spinning through its last `spinMargin`: a sleeping thread wakes tens to
// hundreds of microseconds late (more when the machine was idle), which a real wire or bus does
// not, and which would be counted against the host; it sleeps before that, so that the
// simulator of several instruments does not keep a core busy for each (a USB frame is a
// millisecond). Yielding lets the kernel's tty work (which carries our bytes to the other end)
// run on this core meanwhile.
inline constexpr std::chrono::microseconds spinMargin{300};
void spinUntil(std::chrono::steady_clock::time_point deadline);

} // namespace fwup::sim
