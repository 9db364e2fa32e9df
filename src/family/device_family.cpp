#include "family/device_family.h"

#include "platform/text.h"

namespace fwup {

int DeviceFamily::matchFamily(std::string_view text) const {
    return startsWithIgnoreCase(text, name()) ? 0 : 1;
}

} // namespace fwup
