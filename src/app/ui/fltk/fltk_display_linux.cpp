#include "app/ui/fltk/fltk_display.h"

#include <FL/x.H>
#include <cstdlib>

namespace fwup {

bool displayNamed() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland);
}

bool openFltkDisplay() {
    if (fl_display) return true;
    // FLTK's own opening calls Fl::fatal, which exits, when the display is missing; open it here
    // first so that the caller can fall back to the terminal instead.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    fl_open_display(display);
    return true;
}

} // namespace fwup
