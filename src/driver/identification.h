#pragma once

#include "image/image_descriptor.h"

#include <optional>

namespace fwup {

// The last step of every identification, on every transport, once the bootloader has answered
// and its name fits: what the family's reading of the target's versions means. `familyResult`
// is the result of the family's identifyTarget, none when no family is selected.
//
// - 0: the versions were read; the firmware is present.
// - result::noVersionData: the target answered cleanly that it holds no application: no firmware.
// - result::versionUnknown, or no family that could read the versions: the firmware's version is
//   unknown.
// - anything else (a lost, garbled or short answer, an error status): the versions could not be
//   read; none is returned, the identification fails and is tried again, so that a minimum
//   version that went unread never passes for "no minimum".
// Where there are no versions to show (no firmware, version unknown) the fields are cleared.
std::optional<TargetFirmware> familyVerdict(std::optional<int> familyResult, ImageDescriptor& d);

} // namespace fwup
