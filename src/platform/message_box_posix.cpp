/*
 * Shows a message on standard error as one line, with the caption and a colon before the text when
 * there is a caption.
 */
#include "platform/message_box.h"

#include <cstdio>

namespace fwup {

void showDefaultMessageBox(const MessageBoxRequest& request) {
    std::fprintf(stderr, "%s%s%s\n", request.caption.c_str(), request.caption.empty() ? "" : ": ",
                 request.text.c_str());
}

} // namespace fwup
