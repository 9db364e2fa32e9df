#pragma once

// The Windows API for the windows: windows.h has to come before the common controls' header.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include "engine/run_result.h"

#include <string>
#include <string_view>

namespace fwup {

// While the stop question is open: it goes by itself once the write has ended.
inline constexpr UINT_PTR questionTimer = 1;

// Asks `question` after the stop warning in a box over `owner`, "No" the default; true for
// "Yes". The owner's questionTimer runs meanwhile: at each tick the owner checks whether the
// write still goes on and, where not, closes the question (dismissStopQuestion).
inline bool askToStop(HWND owner, const std::string& title, std::string_view question) {
    SetTimer(owner, questionTimer, 100, nullptr);
    const std::string text = std::string(stopWarning) + "\n\n" + std::string(question);
    const int answer =
        MessageBoxA(owner, text.c_str(), title.c_str(), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    KillTimer(owner, questionTimer);
    return answer == IDYES;
}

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

// The write has ended while the stop question is open: it goes, as if "No" had been given. The
// question's box is the window its owner owns while it is open.
inline void dismissStopQuestion(HWND owner) {
    KillTimer(owner, questionTimer);
    if (HWND box = ownedWindow(owner)) PostMessageA(box, WM_COMMAND, IDNO, 0);
}

} // namespace fwup
