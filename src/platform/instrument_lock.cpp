/*
 * Turns an instrument's identity into a lock name that file and object names can take.
 */
#include "platform/instrument_lock.h"

namespace fwup {

std::string instrumentLockName(std::string_view identity) {
    std::string name = "lmr-updater-";
    for (const char c : identity) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-';
        // Each other character becomes one '_', so "1-1.4:1.0" gives "lmr-updater-1-1.4_1.0".
        name += plain ? c : '_';
    }
    return name;
}

} // namespace fwup
