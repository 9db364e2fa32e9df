#pragma once

#include "app/front_end.h"

#include <memory>

namespace fwup {

// The windowed front end on Win32: the connection dialog and the wizard window, each a modal
// dialog built at run time on the empty dialog template 15. The template, the pictures and the
// icon come from the program's own module. Call on the main thread.
std::unique_ptr<FrontEnd> makeWin32FrontEnd();

} // namespace fwup
