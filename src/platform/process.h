#pragma once

#include <string>

namespace fwup {

// This computer's name, for records; "" when the system does not say.
std::string hostName();

// Makes sure standard input, output and error are open before the program opens anything of its
// own: a descriptor the program opens must never take the place of one of them (a cancel event
// read as the user's answers). A stream that was closed is opened on the null device, so a
// closed input reads as its end.
void reserveStandardStreams();

} // namespace fwup
