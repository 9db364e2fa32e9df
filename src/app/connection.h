#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fwup {

class FrontEnd;
class SerialPorts;

// The connection dialog shows at most this many characters of a port's name.
inline constexpr std::size_t connectionEntryLength = 49;

// What the connection dialog does before it shows: writes the default serial settings (115200
// baud, 8 data bits, odd parity, one stop bit) into the table, enumerates the ports unless that
// has been done (keeping the result as the table's enumerated flag), and returns one entry per
// port in table order: the first 49 characters of its name, empty for a slot without a record.
// The entry's position is the port index the job thread will open.
std::vector<std::string> connectionEntries(SerialPorts& ports);

// The dialog's result for the entry chosen in a list of `count` entries: that index, or -1 when
// nothing (or something outside the list) was chosen.
int connectionResult(int chosen, std::size_t count);

// The whole dialog on `frontEnd`: the chosen port index, or -1 when the user gives up or there is
// no port to choose.
int runConnectionDialog(FrontEnd& frontEnd, const std::string& title, SerialPorts& ports);

} // namespace fwup
