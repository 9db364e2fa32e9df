#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fwup {

// The whole program after its entry: `programPath` is how it was started (for messages),
// `args` the command-line words after it. Returns the process's exit code.
int runProgram(std::string_view programPath, const std::vector<std::string>& args);

} // namespace fwup
