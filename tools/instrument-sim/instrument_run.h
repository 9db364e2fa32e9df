#pragma once

#include "instrument-sim/flash_file.h"
#include "instrument-sim/pty_server.h"

#include <cstddef>
#include <functional>

// What the simulators share about running their instruments.
namespace fwup::sim {

// Runs `serve(k)` for each of `count` instruments on a thread of its own and returns once every
// one has ended. They share the stop signal's descriptor, which is polled and never read, so every
// thread sees a stop.
void serveEach(std::size_t count, const std::function<void(std::size_t)>& serve);

// The exit status of one instrument's run: 1 when its serving failed or its flash file (none
// without --flash) missed a change, else what writing its results gave (writeResults).
int runStatus(ServeEnd end, const FlashFile* flashFile, int written);

} // namespace fwup::sim
