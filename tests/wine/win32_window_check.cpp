// The Win32 windows as the user sees them, under wine on Xvfb: the connection dialog over entries
// handed to it directly (wine lists no COM ports) and the wizard window walked through its pages
// the way the update sequence does. Reads back what each window holds (classes, ids, positions,
// styles, fonts, colours, pixels) and plays the run_gui.sh protocol: "await ..." for an action
// of the user (xdotool), "shot NAME" for a screenshot, "check NAME ok|FAILED ...".
//
//   win32_window_check wizard
//   win32_window_check connection RESULT_EXPECTED [ENTRY...]
//   win32_window_check pages          (every page of the product it is built with)
#include "../gui/page_walk.h"
#include "app/front_end.h"
#include "app/startup.h"
#include "app/ui/win32/win32_api.h"
#include "app/ui/win32/win32_front_end.h"
#include "app/wizard_pages.h"
#include "engine/wizard_input.h"
#include "platform/clock.h"
#include "platform/resources.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace fwup {
namespace {

std::atomic<int> failures{0};

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void check(const std::string& name, bool ok, const std::string& detail = {}) {
    if (!ok) ++failures;
    say("check " + name + (ok ? " ok" : " FAILED " + detail));
}

// A screenshot of the screen as it is: the script answers once it has taken it.
void shot(const std::string& name) {
    say("shot " + name);
    char answer[64];
    (void)std::fgets(answer, sizeof answer, stdin);
}

const std::string title = "LMR SWIFTPROBEnetline Updater V2.0";

// One control as the description lays it out: class, id, text, extra style bits, client
// rectangle.
struct Expected {
    const char* className;
    int id;
    const char* text;
    DWORD style;
    int x, y, width, height;
};

std::string rectText(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

// Checks the window's placement (centred, a third of the free height above) and its controls
// in creation order.
void checkLayout(HWND dialog, int width, int height, const std::vector<Expected>& controls) {
    RECT desktop{}, window{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(dialog, &window);
    const RECT placed{(desktop.right - width) / 2, (desktop.bottom - height) / 3,
                      (desktop.right - width) / 2 + width, (desktop.bottom - height) / 3 + height};
    check("window rectangle", EqualRect(&window, &placed) != FALSE,
          rectText(window) + " instead of " + rectText(placed));
    char caption[128] = {};
    GetWindowTextA(dialog, caption, sizeof caption);
    check("caption", caption == title, caption);

    const HGDIOBJ font = GetStockObject(ANSI_VAR_FONT);
    HWND child = GetWindow(dialog, GW_CHILD);
    for (const Expected& e : controls) {
        const std::string name = std::string(e.className) + " " + std::to_string(e.id);
        if (!child) {
            check(name + " exists", false);
            continue;
        }
        char className[64] = {};
        GetClassNameA(child, className, sizeof className);
        check(name + " class", lstrcmpiA(className, e.className) == 0, className);
        check(name + " id", GetDlgCtrlID(child) == e.id, std::to_string(GetDlgCtrlID(child)));
        RECT r{};
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        RECT want{e.x, e.y, e.x + e.width, e.y + e.height};
        DWORD base = WS_CHILD | WS_CLIPCHILDREN | e.style;
        if (lstrcmpiA(e.className, "COMBOBOX") == 0) {
            // The height given counts the drop-down part, which the control sizes to its
            // entries; the scroll bar style goes to that part.
            want.bottom = r.bottom;
            base &= ~static_cast<DWORD>(WS_VSCROLL);
        }
        check(name + " position", EqualRect(&r, &want) != FALSE, rectText(r));
        const auto style = static_cast<DWORD>(GetWindowLongPtrA(child, GWL_STYLE));
        check(name + " style", (style & base) == base, std::to_string(style));
        check(name + " font",
              reinterpret_cast<HGDIOBJ>(SendMessageA(child, WM_GETFONT, 0, 0)) == font);
        if (e.text) {
            char text[128] = {};
            GetWindowTextA(child, text, sizeof text);
            check(name + " text", std::string(text) == e.text, text);
        }
        child = GetWindow(child, GW_HWNDNEXT);
    }
    check("no other controls", child == nullptr);
}

// The control with the keyboard focus in the window's thread.
HWND focusOf(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
    return info.hwndFocus;
}

HWND waitForWindow(const std::string& caption = title) {
    for (int i = 0; i < 600; ++i) {
        if (HWND window = FindWindowA(nullptr, caption.c_str()); window && IsWindowVisible(window))
            return window;
        sleepMs(100);
    }
    return nullptr;
}

// --- the wizard window

struct Line {
    bool visible;
    DWORD align;
    COLORREF colour;
    std::string text;
};

Line lineOf(HWND dialog, int index) {
    HWND control = GetDlgItem(dialog, 104 + index);
    char text[256] = {};
    GetWindowTextA(control, text, sizeof text);
    return {IsWindowVisible(control) != FALSE,
            static_cast<DWORD>(GetWindowLongPtrA(control, GWL_STYLE)) & SS_TYPEMASK,
            static_cast<COLORREF>(GetWindowLongPtrA(control, GWLP_USERDATA)), text};
}

bool shows(HWND dialog, Control control) {
    return IsWindowVisible(GetDlgItem(dialog, static_cast<int>(control))) != FALSE;
}

// Control `id`'s rectangle in the window's client coordinates.
RECT controlRect(HWND dialog, int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(dialog, id), &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

bool overlaps(const RECT& a, const RECT& b) {
    RECT both{};
    return IntersectRect(&both, &a, &b) != FALSE;
}

// No text line lies under the button or the bar while they show, the lines under the page
// (notice, what is waited for) under neither and inside the window, which is taller only for a
// page whose text reaches its sixth line.
void checkNothingCovered(HWND dialog, const std::string& step, bool sixLines) {
    const int button = static_cast<int>(Control::button);
    const int bar = static_cast<int>(Control::progressBar);
    const auto shown = [&](int id) { return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE; };
    for (int line = 0; line < textLineCount; ++line) {
        const int id = static_cast<int>(Control::firstTextLine) + line;
        if (!shown(id)) continue;
        const std::string which = step + " line " + std::to_string(line + 1);
        check(which + " not under the button",
              !(shown(button) && overlaps(controlRect(dialog, id), controlRect(dialog, button))));
        check(which + " not under the bar",
              !(shown(bar) && overlaps(controlRect(dialog, id), controlRect(dialog, bar))));
    }
    RECT client{};
    GetClientRect(dialog, &client);
    for (int id : {110, 111}) {
        const RECT r = controlRect(dialog, id);
        check(step + " line " + std::to_string(id) + " below the page free",
              !overlaps(r, controlRect(dialog, button)) && !overlaps(r, controlRect(dialog, bar)) &&
                  r.bottom <= client.bottom,
              rectText(r) + " in " + rectText(client));
    }
    RECT window{};
    GetWindowRect(dialog, &window);
    check(step + " window height", window.bottom - window.top == (sixLines ? 390 : 370),
          std::to_string(window.bottom - window.top));
}

// Waits until the user's action (played by the script) has pressed the button.
void awaitPress(WizardInput& input, const std::string& action) {
    input.clearPress();
    say("await " + action);
    for (int i = 0; i < 1200 && !input.pressed(); ++i)
        sleepMs(50);
    check("pressed by " + action, input.pressed());
}

// The box the wizard has open over it, once it shows (none within the bound: nullptr).
HWND waitForBox(HWND dialog) {
    for (int i = 0; i < 600; ++i) {
        if (HWND box = ownedWindow(dialog)) return box;
        sleepMs(50);
    }
    return nullptr;
}

std::string staticTextOf(HWND box) {
    std::string all;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char text[512] = {};
        GetWindowTextA(child, text, sizeof text);
        all += std::string(text) + "\n";
    }
    return all;
}

// Closing while the flash is written asks first, "No" in the focus. The question goes by itself
// when the write ends; a "Yes" stops, and the window says so in a box before it closes.
void checkStopQuestion(HWND dialog, WizardView& view, WizardInput& input) {
    input.clearPress();
    input.setWriting(true);
    say("await key Escape");
    HWND question = waitForBox(dialog);
    check("stop question asked", question != nullptr);
    if (question) {
        check("stop question says why",
              staticTextOf(question).find("Stop the update?") != std::string::npos,
              staticTextOf(question));
        check("\"No\" is the default", focusOf(question) == GetDlgItem(question, IDNO));
        shot("stop-question");
        input.setWriting(false); // the write ends while it is open
        bool gone = false;
        for (int i = 0; i < 600 && !gone; ++i, sleepMs(50))
            gone = IsWindow(question) == FALSE;
        check("question gone once the write ended", gone);
    }
    check("the run goes on", !input.pressed());

    input.setWriting(true);
    say("await key Escape");
    question = waitForBox(dialog);
    check("stop question asked again", question != nullptr);
    if (question) PostMessageA(question, WM_COMMAND, IDYES, 0);
    for (int i = 0; i < 600 && !input.pressed(); ++i)
        sleepMs(50);
    check("\"Yes\" stops", input.pressed());
    view.writeCutShort();
    view.endDialog();
    HWND box = waitForBox(dialog);
    check("box after the stop", box != nullptr);
    if (!box) return;
    check("box says the firmware is gone",
          staticTextOf(box).find("holds no working firmware") != std::string::npos,
          staticTextOf(box));
    shot("stopped");
    PostMessageA(box, WM_COMMAND, IDOK, 0);
}

void walkWizard(FrontEnd& frontEnd, WizardInput& input, const Resources& resources) {
    WizardView& view = frontEnd.view();
    while (!view.isCreated())
        sleepMs(10);
    HWND dialog = waitForWindow();
    if (!dialog) {
        check("wizard shown", false);
        view.endDialog();
        return;
    }
    WizardPages pages(view, resources);
    checkLayout(dialog, 325, 370,
                {{"STATIC", -1, "Device:", SS_LEFT, 10, 10, 90, 15},
                 {"STATIC", 120, "-", SS_LEFT, 110, 10, 200, 15},
                 {"STATIC", -1, "New firmware:", SS_LEFT, 10, 30, 90, 15},
                 {"STATIC", 121, "-", SS_LEFT, 110, 30, 200, 15},
                 {"STATIC", -1, "Current firmware:", SS_LEFT, 10, 50, 90, 15},
                 {"STATIC", 122, "-", SS_LEFT, 110, 50, 200, 15},
                 {"STATIC", 100, "", SS_OWNERDRAW, 80, 80, 160, 120},
                 {"STATIC", 104, "", SS_CENTER, 10, 215, 300, 15},
                 {"STATIC", 105, "", SS_CENTER, 10, 230, 300, 15},
                 {"STATIC", 106, "", SS_CENTER, 10, 245, 300, 15},
                 {"STATIC", 107, "", SS_CENTER, 10, 260, 300, 15},
                 {"STATIC", 108, "", SS_CENTER, 10, 275, 300, 15},
                 {"STATIC", 109, "", SS_CENTER, 10, 290, 300, 15},
                 {"BUTTON", 101, "", BS_DEFPUSHBUTTON | WS_TABSTOP, 80, 290, 160, 23},
                 {"STATIC", 103, "", SS_CENTER, 10, 270, 300, 20},
                 {"msctls_progress32", 102, nullptr, PBS_SMOOTH, 10, 290, 300, 20},
                 {"STATIC", 110, "", SS_CENTER, 10, 316, 300, 14},
                 {"STATIC", 111, "", SS_CENTER, 10, 330, 300, 14}});
    RECT client{};
    GetClientRect(dialog, &client);
    check("notice and activity lines inside the window", client.bottom >= 330 + 14,
          std::to_string(client.bottom));
    view.setNotice("The instrument holds no firmware; the update installs it.");
    char notice[128] = {};
    GetDlgItemTextA(dialog, 110, notice, sizeof notice);
    check("notice under the page",
          std::string(notice) == "The instrument holds no firmware; the update installs it.",
          notice);
    view.setNotice("");
    check("button, progress and percentage start hidden",
          !shows(dialog, Control::button) && !shows(dialog, Control::progressBar) &&
              !shows(dialog, Control::percentText));
    check("small icon set", SendMessageA(dialog, WM_GETICON, ICON_SMALL, 0) != 0);

    view.setText(Control::productName, "SWIFTPROBEnetline");
    view.setText(Control::newFirmware, "V2.0");
    pages.showPage(412);
    const Line heading = lineOf(dialog, 0), blank = lineOf(dialog, 1), step = lineOf(dialog, 2);
    check("centred heading in the button text colour",
          heading.visible && heading.align == SS_CENTER &&
              heading.colour == GetSysColor(COLOR_BTNTEXT) &&
              heading.text == "Please follow these instructions!");
    check("empty line hidden", !blank.visible);
    check("step left-aligned in blue with its tab",
          step.visible && step.align == SS_LEFT && step.colour == RGB(0, 0, 255) &&
              step.text == "\t1) Disconnect DC-Power-cable if connected.",
          step.text);
    check("no button on the instructions", !shows(dialog, Control::button));
    // The picture's top-left colour is transparent: the dialog's face shows there.
    sleepMs(300);
    HDC dc = GetDC(dialog);
    const COLORREF corner = GetPixel(dc, 81, 81);
    ReleaseDC(dialog, dc);
    check("picture transparent where its top-left colour is", corner == GetSysColor(COLOR_BTNFACE),
          std::to_string(corner));
    shot("instructions");

    pages.showPage(419);
    const Line red = lineOf(dialog, 1);
    check("failure line centred in red",
          red.visible && red.align == SS_CENTER && red.colour == RGB(255, 0, 0), red.text);
    check("button shows OK", shows(dialog, Control::button));
    check("focus on the button", focusOf(dialog) == GetDlgItem(dialog, 101));
    shot("failure");
    awaitPress(input, "key Return");

    pages.setPicture(411);
    pages.showPage(417);
    view.setVisible(Control::button, false);
    view.setVisible(Control::progressBar, true);
    view.setVisible(Control::percentText, true);
    view.setProgress(40);
    view.setText(Control::percentText, "40 %");
    view.setPhase("Programming");
    const auto position = SendDlgItemMessageA(dialog, 102, PBM_GETPOS, 0, 0);
    check("progress at 40", position == 40, std::to_string(position));
    char percent[64] = {};
    GetDlgItemTextA(dialog, 103, percent, sizeof percent);
    check("phase beside the percentage", std::string(percent) == "Programming 40 %", percent);
    shot("progress");
    view.setPhase("");

    // A sixth line: the button and the bar move below it, the window grows.
    view.setTextLine(
        textLineCount - 1,
        PageLine{.align = Align::center, .rgb = std::nullopt, .text = "3) Press Next."}, true);
    checkNothingCovered(dialog, "sixth line with the bar", true);
    view.setVisible(Control::progressBar, false);
    view.setVisible(Control::button, true);
    checkNothingCovered(dialog, "sixth line with the button", true);
    check("button below the sixth line", controlRect(dialog, 101).top == 310,
          rectText(controlRect(dialog, 101)));
    shot("sixth-line");
    view.setTextLineVisible(textLineCount - 1, false);
    checkNothingCovered(dialog, "sixth line gone", false);
    check("button back in its place", controlRect(dialog, 101).top == 290,
          rectText(controlRect(dialog, 101)));
    view.setVisible(Control::button, false);
    view.setVisible(Control::progressBar, true);

    view.setActivity("Looking for COM5 (3 s)");
    char activity[64] = {};
    GetDlgItemTextA(dialog, 111, activity, sizeof activity);
    check("what is waited for under the notice", std::string(activity) == "Looking for COM5 (3 s)",
          activity);
    view.setActivity("");

    view.setVisible(Control::progressBar, false);
    view.setVisible(Control::percentText, false);
    pages.showPage(418);
    shot("success");
    awaitPress(input, "click 160 301");

    checkStopQuestion(dialog, view, input);
}

int runWizard() {
    const Resources& resources = productResources();
    std::unique_ptr<FrontEnd> frontEnd = makeWin32FrontEnd("SWIFTPROBEnetline");
    // No driver: the presses cancel nothing.
    Application app(resources,
                    EngineSetup{.words = {}, .devices = makeDeviceDirectory(), .drivers = {}});
    WizardInput input(app.engine());
    std::thread update([&] { walkWizard(*frontEnd, input, resources); });
    frontEnd->runWizard(app.ownTitle(), input);
    update.join();
    say("wizard ended");
    return failures.load() == 0 ? 0 : 1;
}

// --- the connection dialog

// With no port: "Look again" lists the ports anew (one has come), Cancel gives up.
int runConnectionAgain() {
    std::unique_ptr<FrontEnd> frontEnd = makeWin32FrontEnd("SWIFTPROBEnetline");
    std::atomic<int> listed{0};
    std::thread look([&] {
        HWND dialog = waitForWindow();
        if (!dialog) return check("dialog shown", false);
        HWND list = GetDlgItem(dialog, 50);
        check("empty list", SendMessageA(list, CB_GETCOUNT, 0, 0) == 0);
        say("await click 65 76");
        for (int i = 0; i < 600 && SendMessageA(list, CB_GETCOUNT, 0, 0) != 1; ++i)
            sleepMs(50);
        char text[64] = {};
        SendMessageA(list, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
        check("listed again", listed.load() == 1 && std::string(text) == "COM7", text);
        check("OK usable now", IsWindowEnabled(GetDlgItem(dialog, 101)) != FALSE);
        shot("connection-again");
        say("await click 255 76");
    });
    const int index = frontEnd->chooseConnection(title, {}, [&] {
        ++listed;
        return std::vector<std::string>{"COM7"};
    });
    look.join();
    check("Cancel gives up", index == -1, std::to_string(index));
    return failures.load() == 0 ? 0 : 1;
}

// --- every page of the product

int runPages() {
    const Resources& resources = productResources();
    std::unique_ptr<FrontEnd> frontEnd = makeWin32FrontEnd("Pages");
    Application app(resources,
                    EngineSetup{.words = {}, .devices = makeDeviceDirectory(), .drivers = {}});
    WizardInput input(app.engine());
    const std::string caption = app.ownTitle();
    std::thread walk([&] {
        WizardView& view = frontEnd->view();
        while (!view.isCreated())
            sleepMs(10);
        if (HWND dialog = waitForWindow(caption)) {
            walkAllPages(view, resources, [&](const std::string& step, bool sixLines) {
                checkNothingCovered(dialog, step, sixLines);
                // Drawn before the picture is taken.
                RedrawWindow(dialog, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
                shot(step);
            });
        } else {
            check("wizard shown", false);
        }
        view.endDialog();
    });
    frontEnd->runWizard(caption, input);
    walk.join();
    return failures.load() == 0 ? 0 : 1;
}

int runConnection(int expected, const std::vector<std::string>& entries) {
    std::unique_ptr<FrontEnd> frontEnd = makeWin32FrontEnd("SWIFTPROBEnetline");
    std::thread look([&] {
        HWND dialog = waitForWindow();
        if (!dialog) return check("dialog shown", false);
        checkLayout(
            dialog, 320, 125,
            {{"STATIC", 0, "Select the connection:", SS_LEFT, 25, 25, 120, 15},
             {"COMBOBOX", 50, nullptr, CBS_DROPDOWNLIST | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP,
              170, 23, 120, 168},
             {"BUTTON", 102, "Look again", WS_TABSTOP, 20, 65, 90, 23},
             {"BUTTON", 101, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 120, 65, 80, 23},
             {"BUTTON", IDCANCEL, "Cancel", WS_TABSTOP, 210, 65, 90, 23}});
        HWND list = GetDlgItem(dialog, 50);
        const bool empty = entries.empty();
        check("list and OK usable only with entries",
              (IsWindowEnabled(list) != FALSE) != empty &&
                  (IsWindowEnabled(GetDlgItem(dialog, 101)) != FALSE) != empty);
        const auto count = SendMessageA(list, CB_GETCOUNT, 0, 0);
        bool same = count == static_cast<LRESULT>(entries.size());
        for (std::size_t i = 0; same && i < entries.size(); ++i) {
            char text[64] = {};
            SendMessageA(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            same = entries[i] == text;
        }
        check("entries in table order", same);
        if (!empty) {
            check("first entry preselected", SendMessageA(list, CB_GETCURSEL, 0, 0) == 0);
            check("focus on OK", focusOf(dialog) == GetDlgItem(dialog, 101));
        }
        shot(empty ? "connection-empty" : "connection");
        say(expected >= 0 ? "await choose " + std::to_string(expected) : "await key Escape");
    });
    const int index = frontEnd->chooseConnection(title, entries, {});
    look.join();
    say("connection " + std::to_string(index));
    check("connection result", index == expected, std::to_string(index));
    return failures.load() == 0 ? 0 : 1;
}

} // namespace
} // namespace fwup

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "wizard") return fwup::runWizard();
    if (args.size() == 1 && args[0] == "pages") return fwup::runPages();
    if (args.size() == 1 && args[0] == "connection-again") return fwup::runConnectionAgain();
    if (args.size() >= 2 && args[0] == "connection")
        return fwup::runConnection(std::atoi(args[1].c_str()),
                                   std::vector<std::string>(args.begin() + 2, args.end()));
    std::fprintf(stderr, "usage: win32_window_check wizard | pages | connection-again | connection "
                         "EXPECTED [ENTRY...]\n");
    return 2;
}
