#pragma once

namespace fwup {

// Puts standard output into binary mode where the C library would translate line ends.
void setBinaryOutput();

} // namespace fwup
