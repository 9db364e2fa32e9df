#include "driver/notices.h"

#include "link/link_io.h"

namespace fwup {

std::string accessRefusedText(const std::string& devicePath) {
    return "Access to " + devicePath + " was refused: this user may not open it. To get access, " +
           accessAdvice(devicePath) + ". Still waiting for the instrument.";
}

} // namespace fwup
