#pragma once

namespace fwup {

// True when the environment names a display (X11 or Wayland) for a window to open on.
bool displayNamed();

// Opens the display for FLTK; false when there is none (FLTK itself would end the process).
bool openFltkDisplay();

} // namespace fwup
