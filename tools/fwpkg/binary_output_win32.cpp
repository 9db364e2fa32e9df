/*
 * Switches standard output to binary mode so written bytes reach it unchanged.
 */
#include "binary_output.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace fwup {

void setBinaryOutput() {
    _setmode(_fileno(stdout), _O_BINARY);
}

} // namespace fwup
