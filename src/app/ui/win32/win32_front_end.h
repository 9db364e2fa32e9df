#pragma once

#include "app/front_end.h"

#include <memory>
#include <string>

namespace fwup {

// The windowed front end on Win32: the connection dialog and the wizard window, each a modal
// dialog built at run time on the empty dialog template 15. The template, the pictures and the
// icon come from the program's own module; `product` titles its error boxes. Call on the main
// thread.
std::unique_ptr<FrontEnd> makeWin32FrontEnd(const std::string& product);

} // namespace fwup
