#include "driver/identification.h"

#include "platform/codes.h"

namespace fwup {

bool familyIdentificationStands(std::optional<int> familyResult, ImageDescriptor& d) {
    if (familyResult == 0) return true;
    if (!familyResult || *familyResult == result::noVersionData) {
        clearTargetVersions(d);
        d.targetChecksum = 0;
        return true;
    }
    return false;
}

} // namespace fwup
