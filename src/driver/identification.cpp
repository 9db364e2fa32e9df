/*
 * Maps the family's version-read result to the target's firmware state, clearing the shown
 * versions and checksum whenever none were read.
 */
#include "driver/identification.h"

#include "platform/codes.h"

namespace fwup {

std::optional<TargetFirmware> familyVerdict(std::optional<int> familyResult, ImageDescriptor& d) {
    if (familyResult == 0) return TargetFirmware::present;
    TargetFirmware firmware = TargetFirmware::unknown;
    // An empty familyResult, with no family selected, matches neither constant and falls through
    // as unknown.
    if (familyResult == result::noVersionData)
        firmware = TargetFirmware::none;
    else if (familyResult && *familyResult != result::versionUnknown)
        return std::nullopt;
    clearTargetVersions(d);
    d.targetChecksum = 0;
    return firmware;
}

} // namespace fwup
