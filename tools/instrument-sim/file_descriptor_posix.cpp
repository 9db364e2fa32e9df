/*
 * Closes the owned descriptor, if any, and marks it as none.
 */
#include "instrument-sim/file_descriptor.h"

#include <unistd.h>

namespace fwup::sim {

void FileDescriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace fwup::sim
