#pragma once

#include <span>
#include <string_view>

namespace fwup::sim {

// "instrument-sim hid": a TARVO meter's HID bootloader on a testbed of faked USB devices, with
// the arguments after "hid". Returns the exit status.
int runHidSimulator(std::span<const std::string_view> args);

} // namespace fwup::sim
