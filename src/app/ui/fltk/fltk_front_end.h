#pragma once

#include "app/front_end.h"

#include <memory>

namespace fwup {

class Resources;

// The windowed front end on FLTK: the connection dialog and the wizard window, with pictures
// and the window icon from `resources`. None when no display can be opened, so that the caller
// can fall back to the terminal. Call on the main thread; one front end at a time (it holds the
// toolkit's lock for the main thread while it lives).
std::unique_ptr<FrontEnd> makeFltkFrontEnd(const Resources& resources, const WindowNames& names);

} // namespace fwup
