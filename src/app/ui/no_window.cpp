// A build without a window toolkit: every run uses the terminal.
#include "app/front_end.h"

namespace fwup {

std::unique_ptr<FrontEnd> makeWindowFrontEnd(const Resources&, const WindowNames&) {
    return nullptr;
}

} // namespace fwup
