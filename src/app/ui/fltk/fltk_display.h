#pragma once

namespace fwup {

// Opens the display for FLTK; false when there is none (FLTK itself would end the process).
bool openFltkDisplay();

} // namespace fwup
