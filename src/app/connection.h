#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fwup {

class FrontEnd;
class TransportDriver;

// The dialog's result for the entry chosen in a list of `count` entries: that index, or -1 when
// nothing (or something outside the list) was chosen.
int connectionResult(int chosen, std::size_t count);

// The whole dialog on `frontEnd` over the driver's connection entries (none without a driver):
// true once the driver has been told the chosen port, false when the user gives up or there is
// no port to choose.
bool runConnectionDialog(FrontEnd& frontEnd, const std::string& title, TransportDriver* driver);

} // namespace fwup
