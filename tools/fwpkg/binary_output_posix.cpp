#include "binary_output.h"

namespace fwup {

// POSIX streams never translate line ends.
void setBinaryOutput() {}

} // namespace fwup
