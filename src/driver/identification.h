#pragma once

#include "image/image_descriptor.h"

#include <optional>

namespace fwup {

// The last step of every identification, on every transport, once the bootloader has answered
// and its name fits: what the family's reading of the target's versions means. `familyResult`
// is the result of the family's identifyTarget, none when no family is selected.
//
// True when the identification stands: the versions were read (0), or there are none to read,
// because no family knows the target or because the target answered cleanly that it holds no
// complete application (result::noVersionData); the version fields are cleared then. Any other
// result means the versions could not be read (a lost, garbled or short answer): the
// identification fails and is tried again, so that a minimum version that went unread never
// passes for "no minimum".
bool familyIdentificationStands(std::optional<int> familyResult, ImageDescriptor& d);

} // namespace fwup
