#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fwup {

class FrontEnd;
class UpdateEngine;

// The dialog's result for the entry chosen in a list of `count` entries: that index, or -1 when
// nothing (or something outside the list) was chosen.
int connectionResult(int chosen, std::size_t count);

// The whole dialog on `frontEnd` over the engine's connection entries (none without a
// transport): true once the engine has been told the chosen port, false when the user gives up
// or there is no port to choose.
bool runConnectionDialog(FrontEnd& frontEnd, const std::string& title, UpdateEngine& engine);

} // namespace fwup
