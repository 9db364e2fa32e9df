#pragma once

// The Windows API for the windows: windows.h has to come before the common controls' header.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

namespace fwup {

// A visible window of `owner`'s thread that `owner` owns (a message box over it), or none.
inline HWND ownedWindow(HWND owner) {
    struct Search {
        HWND owner;
        HWND found = nullptr;
    } search{owner};
    EnumThreadWindows(
        GetWindowThreadProcessId(owner, nullptr),
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (GetWindow(window, GW_OWNER) != s->owner || !IsWindowVisible(window)) return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace fwup
