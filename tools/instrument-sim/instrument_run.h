#pragma once

#include "instrument-sim/flash_file.h"
#include "instrument-sim/pty_server.h"

#include <chrono>
#include <cstddef>
#include <functional>

// What the simulators share about running their instruments.
namespace fwup::sim {

// Runs `serve(k)` for each of `count` instruments on a thread of its own and returns once every
// one has ended. They share the stop signal's descriptor, which is polled and never read, so every
// thread sees a stop.
void serveEach(std::size_t count, const std::function<void(std::size_t)>& serve);

// On instrument k's thread: when it is to be plugged in later (--plug-after, `after` > 0),
// waits until `after` has passed since `serving` began, plugs it in with `plug` and says
// "PLUGGED <k>" on standard output (whoever waits for it to appear waits for that line; one
// printf, which stdio keeps whole while other threads say theirs). True when it is on the bus
// (at once when `after` is 0: it was plugged in before serving); false with `end` set when a
// stop came first (it never comes on the bus) or `plug` failed.
bool plugWhenDue(std::size_t k, std::chrono::milliseconds after,
                 std::chrono::steady_clock::time_point serving, int stopFd,
                 const std::function<bool()>& plug, ServeEnd& end);

// The exit status of one instrument's run: 1 when its serving failed or its flash file (none
// without --flash) missed a change, else what writing its results gave (writeResults).
int runStatus(ServeEnd end, const FlashFile* flashFile, int written);

} // namespace fwup::sim
