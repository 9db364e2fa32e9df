#pragma once

#include "instrument-sim/flash_file.h"
#include "instrument-sim/pty_server.h"

// What the simulators share about running their instruments.
namespace fwup::sim {

// The exit status of one instrument's run: 1 when its serving failed or its flash file (none
// without --flash) missed a change, else what writing its results gave (writeResults).
int runStatus(ServeEnd end, const FlashFile* flashFile, int written);

} // namespace fwup::sim
