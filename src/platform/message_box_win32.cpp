#include "platform/message_box.h"

#include <windows.h>

namespace fwup {

// Without a front end's handler (before the window exists, in tools): the system's own box.
// A box that belongs to the main window is handed the active window of this thread, if any;
// the others are task-modal and top-most, as an allocation failure is shown.
void showDefaultMessageBox(const MessageBoxRequest& request) {
    UINT style = MB_OK;
    if (request.icon == MessageIcon::error) style |= MB_ICONERROR;
    HWND owner = nullptr;
    if (request.owner == MessageOwner::topMost)
        style |= MB_TASKMODAL | MB_TOPMOST;
    else
        owner = GetActiveWindow();
    MessageBoxA(owner, request.text.c_str(),
                request.caption.empty() ? nullptr : request.caption.c_str(), style);
}

} // namespace fwup
