#pragma once

#include "app/front_end.h"

#include <memory>

namespace fwup {

// The windowed front end on Win32: the connection dialog and the wizard window, each a modal
// dialog built at run time on the empty dialog template 15 of the program's resources. The
// pictures, the icon and the template come from the program's own module; `resources` serves
// the rest. Call on the main thread; one front end at a time (it installs the message box
// handler).
std::unique_ptr<FrontEnd> makeWin32FrontEnd(const Resources& resources);

} // namespace fwup
