#pragma once

#include <span>
#include <string_view>

namespace fwup::sim {

// "instrument-sim cdc": a TARVO Dosemeter on a testbed of faked USB devices, with the arguments
// after "cdc". Returns the exit status.
int runCdcSimulator(std::span<const std::string_view> args);

} // namespace fwup::sim
