#include "platform/message_box.h"

#include <windows.h>

namespace fwup {

// The system's own box. One that belongs to the main window gets the program's window in the
// foreground as owner (the calls come from any thread); the others are task-modal and top-most,
// as an allocation failure is shown.
void showDefaultMessageBox(const MessageBoxRequest& request) {
    UINT style = MB_OK;
    if (request.icon == MessageIcon::error) style |= MB_ICONERROR;
    HWND owner = nullptr;
    if (request.owner == MessageOwner::topMost)
        style |= MB_TASKMODAL | MB_TOPMOST;
    else if (HWND foreground = GetForegroundWindow()) {
        DWORD process = 0;
        GetWindowThreadProcessId(foreground, &process);
        if (process == GetCurrentProcessId()) owner = foreground;
    }
    MessageBoxA(owner, request.text.c_str(),
                request.caption.empty() ? nullptr : request.caption.c_str(), style);
}

} // namespace fwup
