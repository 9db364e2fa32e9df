// The Win32 windows as the user sees them, under wine on Xvfb: the connection dialog over entries
// handed to it directly (wine lists no COM ports) and the wizard window walked through the
// scenarios of tests/support/window_scenarios.h (this file is the Win32 driver for them). Reads
// back what each window holds (classes, ids, positions, styles, fonts, colours, pixels) and plays
// the run_gui.sh protocol: "await ..." for an action of the user (xdotool), "shot NAME" for a
// screenshot, "check NAME ok|FAILED ...".
//
//   win32_window_check wizard
//   win32_window_check connection RESULT_EXPECTED [ENTRY...]
//   win32_window_check pages          (every page of the product it is built with)
#include "app/front_end.h"
#include "app/startup.h"
#include "app/ui/win32/win32_api.h"
#include "app/ui/win32/win32_front_end.h"
#include "engine/wizard_input.h"
#include "platform/clock.h"
#include "platform/resources.h"
#include "support/window_scenarios.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fwup {
namespace {

using window_check::check;
using window_check::say;

// A screenshot of the screen as it is: the script answers once it has taken it.
void shot(const std::string& name) {
    // Asks the script for a screenshot, then blocks until it answers with one line, whose content
    // is ignored. The window stays still until the picture is taken.
    say("shot " + name);
    char answer[64];
    (void)std::fgets(answer, sizeof answer, stdin);
}

// The caption expected of each window, and the default caption waitForWindow searches for.
const std::string title = "LMR SWIFTPROBEnetline Updater V2.0";

// One control as the description lays it out: class, id, text, extra style bits, client
// rectangle.
struct Expected {
    // "style" holds extra bits that must be set on top of WS_CHILD and WS_CLIPCHILDREN. x, y,
    // width and height are in the dialog's client coordinates, and a null text means the text is
    // not compared.
    const char* className;
    int id;
    const char* text;
    DWORD style;
    int x, y, width, height;
};

std::string rectText(const RECT& r) {
    // Formats as "left,top widthxheight".
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

// Checks the window's placement (centred, a third of the free height above) and its controls
// in creation order.
void checkLayout(HWND dialog, int width, int height, const std::vector<Expected>& controls) {
    RECT desktop{}, window{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(dialog, &window);
    // Desktop right and bottom serve as its size, so the desktop origin is taken as 0,0. On
    // 1024x768 a 320x125 dialog is expected at (352, 214), since (768-125)/3 rounds down to 214.
    const RECT placed{(desktop.right - width) / 2, (desktop.bottom - height) / 3,
                      (desktop.right - width) / 2 + width, (desktop.bottom - height) / 3 + height};
    check("window rectangle", EqualRect(&window, &placed) != FALSE,
          rectText(window) + " instead of " + rectText(placed));
    char caption[128] = {};
    GetWindowTextA(dialog, caption, sizeof caption);
    check("caption", caption == title, caption);

    // Every control must use the stock ANSI variable font.
    const HGDIOBJ font = GetStockObject(ANSI_VAR_FONT);
    // Walks the children from GW_CHILD onward and expects them in the same order as the list.
    HWND child = GetWindow(dialog, GW_CHILD);
    for (const Expected& e : controls) {
        const std::string name = std::string(e.className) + " " + std::to_string(e.id);
        // A missing child fails its "exists" check, and the loop carries on so every remaining
        // entry is reported.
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
        // Maps from screen coordinates (nullptr) to the dialog's client area, treating the RECT as
        // two POINTs.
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
        // Only the expected bits must be present; any other style bits are allowed.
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
    // Once the list is used up, no further child may remain.
    check("no other controls", child == nullptr);
}

// The control with the keyboard focus in the window's thread.
HWND focusOf(HWND window) {
    // GetFocus would only report the calling thread's focus, and these checks run on another
    // thread. So the focus is asked of the window's own GUI thread.
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
    return info.hwndFocus;
}

HWND waitForWindow(const std::string& caption = title) {
    // Polls up to 600 times at 100 ms, about a minute, and counts only a visible window. Returns
    // nullptr on timeout.
    for (int i = 0; i < 600; ++i) {
        if (HWND window = FindWindowA(nullptr, caption.c_str()); window && IsWindowVisible(window))
            return window;
        sleepMs(100);
    }
    return nullptr;
}

// --- the wizard window

std::uint32_t rgbOf(COLORREF colour) {
    // A COLORREF holds 0x00BBGGRR; this reorders it to the 0xRRGGBB form used by the scenarios.
    return static_cast<std::uint32_t>(GetRValue(colour)) << 16 |
           static_cast<std::uint32_t>(GetGValue(colour)) << 8 | GetBValue(colour);
}

window_check::Rect rectOf(const RECT& r) {
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// The window's own steps: the classes, styles and fonts of its controls, its icon, its pixels.
void checkOwn(HWND dialog, const std::string& step) {
    if (step == "start") {
        checkLayout(dialog, 325, 370,
                    {{"STATIC", -1, "Device:", SS_LEFT | SS_NOPREFIX, 10, 10, 90, 15},
                     {"STATIC", 120, "-", SS_LEFT | SS_NOPREFIX, 110, 10, 200, 15},
                     {"STATIC", -1, "New firmware:", SS_LEFT | SS_NOPREFIX, 10, 30, 90, 15},
                     {"STATIC", 121, "-", SS_LEFT | SS_NOPREFIX, 110, 30, 200, 15},
                     {"STATIC", -1, "Current firmware:", SS_LEFT | SS_NOPREFIX, 10, 50, 90, 15},
                     {"STATIC", 122, "-", SS_LEFT | SS_NOPREFIX, 110, 50, 200, 15},
                     {"STATIC", 100, "", SS_OWNERDRAW, 80, 80, 160, 120},
                     {"STATIC", 104, "", SS_CENTER | SS_NOPREFIX, 10, 215, 300, 15},
                     {"STATIC", 105, "", SS_CENTER | SS_NOPREFIX, 10, 230, 300, 15},
                     {"STATIC", 106, "", SS_CENTER | SS_NOPREFIX, 10, 245, 300, 15},
                     {"STATIC", 107, "", SS_CENTER | SS_NOPREFIX, 10, 260, 300, 15},
                     {"STATIC", 108, "", SS_CENTER | SS_NOPREFIX, 10, 275, 300, 15},
                     {"STATIC", 109, "", SS_CENTER | SS_NOPREFIX, 10, 290, 300, 15},
                     {"BUTTON", 101, "", BS_DEFPUSHBUTTON | WS_TABSTOP, 80, 290, 160, 23},
                     {"STATIC", 103, "", SS_CENTER | SS_NOPREFIX, 10, 270, 300, 20},
                     {"msctls_progress32", 102, nullptr, PBS_SMOOTH, 10, 290, 300, 20},
                     {"STATIC", 110, "", SS_CENTER | SS_NOPREFIX, 10, 316, 300, 14},
                     {"STATIC", 111, "", SS_CENTER | SS_NOPREFIX, 10, 330, 300, 14}});
        RECT client{};
        GetClientRect(dialog, &client);
        // The client area must reach 344 (330 + 14) so that the last activity line fits.
        check("notice and activity lines inside the window", client.bottom >= 330 + 14,
              std::to_string(client.bottom));
        check("small icon set", SendMessageA(dialog, WM_GETICON, ICON_SMALL, 0) != 0);
    } else if (step == "instructions") {
        // The picture's top-left colour is transparent: the dialog's face shows there.
        sleepMs(300);
        HDC dc = GetDC(dialog);
        // The picture control starts at (80, 80) in the client area, so (81, 81) is just inside
        // its top-left corner.
        const COLORREF corner = GetPixel(dc, 81, 81);
        ReleaseDC(dialog, dc);
        check("picture transparent where its top-left colour is",
              corner == GetSysColor(COLOR_BTNFACE), std::to_string(corner));
    }
}

// The wizard read through the window functions; a box is the window it owns.
class Win32Driver final : public window_check::WizardDriver {
public:
    explicit Win32Driver(HWND dialog) : dialog_(dialog) {}

    // The order matters. The redraw flushes pending paints, then the scenario reads its values,
    // then this window's own checks run, and only then is the screenshot taken.
    void look(const std::string& step, const std::function<void()>& read) override {
        // Drawn before the picture is taken.
        RedrawWindow(dialog_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        read();
        checkOwn(dialog_, step);
        shot(step);
    }

    window_check::ShownLine line(int index) override {
        // Line indexes 0..5 map to control ids 104..109.
        HWND control = GetDlgItem(dialog_, 104 + index);
        // SS_TYPEMASK isolates the static's type; anything other than SS_LEFT or SS_RIGHT counts
        // as centred.
        const DWORD align = static_cast<DWORD>(GetWindowLongPtrA(control, GWL_STYLE)) & SS_TYPEMASK;
        return {IsWindowVisible(control) != FALSE,
                align == SS_LEFT    ? Align::left
                : align == SS_RIGHT ? Align::right
                                    : Align::center,
                rgbOf(static_cast<COLORREF>(GetWindowLongPtrA(control, GWLP_USERDATA))),
                text(104 + index)};
    }
    bool shows(int id) override { return IsWindowVisible(GetDlgItem(dialog_, id)) != FALSE; }
    window_check::Rect rect(int id) override {
        RECT r{};
        GetWindowRect(GetDlgItem(dialog_, id), &r);
        MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&r), 2);
        return rectOf(r);
    }
    std::string text(int id) override {
        char text[256] = {};
        GetDlgItemTextA(dialog_, id, text, sizeof text);
        return text;
    }
    std::string buttonLabel() override {
        // Passes the button's raw text through window_check::shownLabel.
        return window_check::shownLabel(text(static_cast<int>(Control::button)));
    }
    bool buttonFocused() override {
        return focusOf(dialog_) == GetDlgItem(dialog_, static_cast<int>(Control::button));
    }
    int progress() override {
        // PBM_GETPOS gives the progress bar's current position.
        return static_cast<int>(SendDlgItemMessageA(dialog_, 102, PBM_GETPOS, 0, 0));
    }
    bool windowShown() override { return IsWindowVisible(dialog_) != FALSE; }
    int clientHeight() override {
        RECT client{};
        GetClientRect(dialog_, &client);
        return client.bottom;
    }
    int windowHeight() override {
        RECT window{};
        GetWindowRect(dialog_, &window);
        return window.bottom - window.top;
    }
    // The expected outer height is 390 with six lines and 370 otherwise, matching the 370 of the
    // start layout.
    int windowHeightFor(bool sixLines) override { return sixLines ? 390 : 370; }
    std::uint32_t defaultTextRgb() override { return rgbOf(GetSysColor(COLOR_BTNTEXT)); }

    // Polls for a window owned by the dialog up to 600 times at 50 ms, about 30 seconds. The
    // handle travels as a Box by reinterpret_cast, and 0 means none appeared.
    window_check::Box waitForBox() override {
        for (int i = 0; i < 600; ++i) {
            if (HWND box = ownedWindow(dialog_)) return reinterpret_cast<window_check::Box>(box);
            sleepMs(50);
        }
        return 0;
    }
    std::string boxText(window_check::Box box) override {
        // Joins each child's text in child order, one per line, with up to 511 characters each.
        std::string all;
        for (HWND child = GetWindow(hwnd(box), GW_CHILD); child;
             child = GetWindow(child, GW_HWNDNEXT)) {
            char text[512] = {};
            GetWindowTextA(child, text, sizeof text);
            all += std::string(text) + "\n";
        }
        return all;
    }
    bool noFocused(window_check::Box box) override {
        return focusOf(hwnd(box)) == GetDlgItem(hwnd(box), IDNO);
    }
    bool boxGone(window_check::Box box) override { return IsWindow(hwnd(box)) == FALSE; }
    void answerYes(window_check::Box box) override {
        // Posted rather than sent, so this thread does not wait on the box's own message loop.
        PostMessageA(hwnd(box), WM_COMMAND, IDYES, 0);
    }
    // Closes the box as if OK were pressed.
    void closeBox(window_check::Box box) override { PostMessageA(hwnd(box), WM_COMMAND, IDOK, 0); }

private:
    static HWND hwnd(window_check::Box box) { return reinterpret_cast<HWND>(box); }

    HWND dialog_;
};

// The wizard of the product this program is built with, walked by `scenario` once it shows.
int runWizardWindow(const std::string& name,
                    const std::function<void(window_check::WizardDriver&, WizardView&,
                                             UpdateEngine&, WizardInput&)>& scenario) {
    std::unique_ptr<FrontEnd> frontEnd = makeWin32FrontEnd(name);
    // No driver: the presses cancel nothing.
    Application app(productResources(),
                    EngineSetup{.words = {}, .devices = makeDeviceDirectory(), .drivers = {}});
    // The input is bound to the application's engine and is passed to both runWizard and the
    // scenario.
    WizardInput input(app.engine());
    const std::string caption = app.ownTitle();
    // The scenario runs on this second thread while runWizard runs the window on the calling
    // thread. It waits first for the view to be created, then for a visible window with the
    // application's own caption.
    std::thread walk([&] {
        WizardView& view = frontEnd->view();
        while (!view.isCreated())
            sleepMs(10);
        if (HWND dialog = waitForWindow(caption)) {
            Win32Driver driver(dialog);
            scenario(driver, view, app.engine(), input);
        } else {
            check("wizard shown", false);
            // Without a window the check fails, and ending the dialog lets runWizard return so the
            // join can finish.
            view.endDialog();
        }
    });
    // Returns only once the dialog has ended; the walk thread is joined after that.
    frontEnd->runWizard(caption, input);
    walk.join();
    say("wizard ended");
    // The exit code sums up every check made.
    return window_check::exitCode();
}

int runWizard() {
    return runWizardWindow("SWIFTPROBEnetline", [](window_check::WizardDriver& driver,
                                                   WizardView& view, UpdateEngine& engine,
                                                   WizardInput& input) {
        // Runs the full wizard scenario under the product's front-end name.
        window_check::runWizardScenario(driver, view, productResources(), engine, input);
    });
}

int runPages() {
    return runWizardWindow("Pages", [](window_check::WizardDriver& driver, WizardView& view,
                                       UpdateEngine&, WizardInput&) {
        // The pages scenario needs only the view and the resources; the engine and the input go
        // unused.
        window_check::runPagesScenario(driver, view, productResources());
    });
}

// --- the connection dialog

// With no port: "Look again" lists the ports anew (one has come), Cancel gives up.
int runConnectionAgain() {
    std::unique_ptr<FrontEnd> frontEnd = makeWin32FrontEnd("SWIFTPROBEnetline");
    // Counts calls of the look-again callback, which runs on the dialog's thread.
    std::atomic<int> listed{0};
    std::thread look([&] {
        HWND dialog = waitForWindow();
        // Returns the result of the void check call to leave early.
        if (!dialog) return check("dialog shown", false);
        HWND list = GetDlgItem(dialog, 50);
        check("empty list", SendMessageA(list, CB_GETCOUNT, 0, 0) == 0);
        // (65, 76) is the centre of "Look again" in client coordinates: 20 + 90/2 and 65 + 23/2.
        // Cancel's centre is (255, 76) in the same way.
        say("await click 65 76");
        // Waits up to 600 × 50 ms for the list to hold exactly one entry.
        for (int i = 0; i < 600 && SendMessageA(list, CB_GETCOUNT, 0, 0) != 1; ++i)
            sleepMs(50);
        char text[64] = {};
        SendMessageA(list, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
        // Requires the callback to have run exactly once and the entry to read "COM7".
        check("listed again", listed.load() == 1 && std::string(text) == "COM7", text);
        check("OK usable now", IsWindowEnabled(GetDlgItem(dialog, 101)) != FALSE);
        shot("connection-again");
        say("await click 255 76");
    });
    // Starts with no entries; only the callback supplies "COM7".
    const int index = frontEnd->chooseConnection(title, {}, [&] {
        ++listed;
        return std::vector<std::string>{"COM7"};
    });
    look.join();
    check("Cancel gives up", index == -1, std::to_string(index));
    return window_check::exitCode();
}

// The connection dialog: the list 50, "Look again" 102, OK 101, Cancel.
class Win32ConnectionDriver final : public window_check::ConnectionDriver {
public:
    explicit Win32ConnectionDriver(HWND dialog) : dialog_(dialog) {}

    void look(const std::string& step, const std::function<void()>& read) override {
        // The dialog is 320x125. The combo box's 168 covers its drop-down part, which checkLayout
        // does not compare.
        checkLayout(
            dialog_, 320, 125,
            {{"STATIC", 0, "Select the connection:", SS_LEFT, 25, 25, 120, 15},
             {"COMBOBOX", 50, nullptr, CBS_DROPDOWNLIST | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP,
              170, 23, 120, 168},
             {"BUTTON", 102, "Look again", WS_TABSTOP, 20, 65, 90, 23},
             {"BUTTON", 101, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 120, 65, 80, 23},
             {"BUTTON", IDCANCEL, "Cancel", WS_TABSTOP, 210, 65, 90, 23}});
        read();
        shot(step);
    }

    bool listUsable() override { return IsWindowEnabled(list()) != FALSE; }
    bool okUsable() override { return IsWindowEnabled(GetDlgItem(dialog_, 101)) != FALSE; }
    bool cancelUsable() override { return IsWindowEnabled(GetDlgItem(dialog_, IDCANCEL)) != FALSE; }
    bool lookAgainShown() override { return IsWindowVisible(GetDlgItem(dialog_, 102)) != FALSE; }
    std::vector<std::string> entries() override {
        std::vector<std::string> shown;
        // Reads each entry with CB_GETLBTEXT into a 64-byte buffer.
        const auto count = SendMessageA(list(), CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            char text[64] = {};
            SendMessageA(list(), CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            shown.emplace_back(text);
        }
        return shown;
    }
    // CB_GETCURSEL gives CB_ERR, which is -1, when nothing is selected.
    int selected() override { return static_cast<int>(SendMessageA(list(), CB_GETCURSEL, 0, 0)); }
    bool okFocused() override { return focusOf(dialog_) == GetDlgItem(dialog_, 101); }

private:
    HWND list() { return GetDlgItem(dialog_, 50); }

    HWND dialog_;
};

int runConnection(int expected, const std::vector<std::string>& entries) {
    std::unique_ptr<FrontEnd> frontEnd = makeWin32FrontEnd("SWIFTPROBEnetline");
    std::thread look([&] {
        HWND dialog = waitForWindow();
        if (!dialog) return check("dialog shown", false);
        Win32ConnectionDriver driver(dialog);
        window_check::checkConnectionDialog(driver, entries, expected);
    });
    // Looking again gives back the same entries.
    const int index = frontEnd->chooseConnection(title, entries, [&entries] { return entries; });
    look.join();
    // The returned index is checked only after the dialog thread has finished its own checks.
    window_check::checkConnectionResult(index, expected);
    return window_check::exitCode();
}

} // namespace
} // namespace fwup

int main(int argc, char** argv) {
    // The arguments without the program name.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "wizard") return fwup::runWizard();
    if (args.size() == 1 && args[0] == "pages") return fwup::runPages();
    if (args.size() == 1 && args[0] == "connection-again") return fwup::runConnectionAgain();
    if (args.size() >= 2 && args[0] == "connection")
        return fwup::runConnection(std::atoi(args[1].c_str()),
                                   std::vector<std::string>(args.begin() + 2, args.end()));
    std::fprintf(stderr, "usage: win32_window_check wizard | pages | connection-again | connection "
                         "EXPECTED [ENTRY...]\n");
    // Status 2 for a command line it cannot use.
    return 2;
}
