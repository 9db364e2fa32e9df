#include "family/device_family.h"

#include "platform/text.h"

#include <cstdio>

namespace fwup {

int DeviceFamily::matchFamily(std::string_view text) const {
    return startsWithIgnoreCase(text, name()) ? 0 : 1;
}

std::string DeviceFamily::defaultBootloaderText(unsigned version) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", version / 100, version % 100);
    return text;
}

} // namespace fwup
