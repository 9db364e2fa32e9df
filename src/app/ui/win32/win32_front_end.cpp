// The Win32 windows: the connection dialog and the wizard window, both modal dialogs on the
// empty template 15 whose controls are created when the dialog initialises. The update thread
// drives the wizard through WizardView; every change is sent to the window's own thread as a
// message, so that the controls, the timer, the focus and the picture's bitmap are touched there
// only.
#include "app/ui/win32/win32_front_end.h"

#include "app/page_markup.h"
#include "app/ui/win32/win32_api.h"
#include "engine/run_result.h"
#include "engine/wizard_input.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

namespace fwup {

namespace {

constexpr int dialogTemplate = 15;
constexpr int wizardWidth = 325;
constexpr int wizardHeight = 370;
// A page whose text reaches its sixth line, where the button and the bar lie: they move below it,
// and the window grows by as much.
constexpr int tallerBy = 20;
constexpr int connectionWidth = 320;
constexpr int connectionHeight = 125;
constexpr int iconId = 401;
constexpr int firstPicture = 410;
constexpr int fallbackPicture = 1;
constexpr int connectionListId = 50;
constexpr int okId = 101;
constexpr int againId = 102;
constexpr UINT_PTR wizardTimer = 0;
constexpr int noticeId = 110;
constexpr int activityId = 111;
// The notice under the page stands out from the page's own lines.
constexpr COLORREF noticeColour = RGB(0x8B, 0, 0);

// A change for the window thread: the update thread sends it and waits until it is done.
constexpr UINT runOnWindowThread = WM_APP + 1;
// A choice among several instruments to ask over the wizard (posted: nobody waits for it).
constexpr UINT askQuestion = WM_APP + 2;
// The update sequence has ended: the window closes, after a word if the person stopped the write.
constexpr UINT endWizard = WM_APP + 3;

struct ControlLayout {
    int id;
    const char* className;
    const char* text;
    DWORD style;
    DWORD exStyle;
    int x, y, width, height;
};

// The wizard's controls in creation order (the button, the percentage and the progress bar lie
// over the last text lines, each shown alone, unless a page has a sixth line). Their texts show
// "&" as it stands, not as the underline of a keyboard shortcut.
constexpr ControlLayout wizardControls[] = {
    {-1, "STATIC", "Device:", SS_LEFT | SS_NOPREFIX, 0, 10, 10, 90, 15},
    {120, "STATIC", "-", SS_LEFT | SS_NOPREFIX, 0, 110, 10, 200, 15},
    {-1, "STATIC", "New firmware:", SS_LEFT | SS_NOPREFIX, 0, 10, 30, 90, 15},
    {121, "STATIC", "-", SS_LEFT | SS_NOPREFIX, 0, 110, 30, 200, 15},
    {-1, "STATIC", "Current firmware:", SS_LEFT | SS_NOPREFIX, 0, 10, 50, 90, 15},
    {122, "STATIC", "-", SS_LEFT | SS_NOPREFIX, 0, 110, 50, 200, 15},
    {100, "STATIC", "", SS_OWNERDRAW, 0, 80, 80, 160, 120},
    {104, "STATIC", "", SS_CENTER | SS_NOPREFIX, 0, 10, 215, 300, 15},
    {105, "STATIC", "", SS_CENTER | SS_NOPREFIX, 0, 10, 230, 300, 15},
    {106, "STATIC", "", SS_CENTER | SS_NOPREFIX, 0, 10, 245, 300, 15},
    {107, "STATIC", "", SS_CENTER | SS_NOPREFIX, 0, 10, 260, 300, 15},
    {108, "STATIC", "", SS_CENTER | SS_NOPREFIX, 0, 10, 275, 300, 15},
    {109, "STATIC", "", SS_CENTER | SS_NOPREFIX, 0, 10, 290, 300, 15},
    {101, "BUTTON", "", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 80, 290, 160, 23},
    {103, "STATIC", "", SS_CENTER | SS_NOPREFIX, 0, 10, 270, 300, 20},
    {102, PROGRESS_CLASSA, nullptr, PBS_SMOOTH, 0, 10, 290, 300, 20},
    {noticeId, "STATIC", "", SS_CENTER | SS_NOPREFIX, 0, 10, 316, 300,
     14}, // the notice under the page
    {activityId, "STATIC", "", SS_CENTER | SS_NOPREFIX, 0, 10, 330, 300,
     14}, // what it does while it waits
};

// The controls that move down, with the window's bottom, on a page with a sixth line.
constexpr int lowerControls[] = {static_cast<int>(Control::button),
                                 static_cast<int>(Control::percentText),
                                 static_cast<int>(Control::progressBar), noticeId, activityId};

constexpr ControlLayout connectionControls[] = {
    {0, "STATIC", "Select the connection:", SS_LEFT, 0, 25, 25, 120, 15},
    {connectionListId, "COMBOBOX", nullptr,
     CBS_DROPDOWNLIST | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, 170, 23, 120,
     168},
    {againId, "BUTTON", "Look again", BS_PUSHBUTTON | WS_TABSTOP, 0, 20, 65, 90, 23},
    {okId, "BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 120, 65, 80, 23},
    {IDCANCEL, "BUTTON", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, 210, 65, 90, 23},
};

HINSTANCE module() {
    return GetModuleHandleA(nullptr);
}

// Creates the controls in order, each visible with the stock ANSI variable-width font; the id is
// given after creation.
template <std::size_t N> void createControls(HWND dialog, const ControlLayout (&layouts)[N]) {
    const auto font = reinterpret_cast<WPARAM>(GetStockObject(ANSI_VAR_FONT));
    for (const ControlLayout& layout : layouts) {
        HWND control = CreateWindowExA(layout.exStyle, layout.className, layout.text,
                                       WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | layout.style,
                                       layout.x, layout.y, layout.width, layout.height, dialog,
                                       nullptr, module(), nullptr);
        if (!control) continue;
        SendMessageA(control, WM_SETFONT, font, TRUE);
        SetWindowLongPtrA(control, GWLP_ID, layout.id);
    }
}

// Centred across the desktop, a third of the free height above (integer division toward zero);
// or beside `next` where it is given (a choice asked over the wizard).
void placeDialog(HWND dialog, int width, int height, HWND next = nullptr) {
    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    int x = (desktop.right - width) / 2;
    int y = (desktop.bottom - height) / 3;
    if (RECT beside{}; next && GetWindowRect(next, &beside)) {
        x = beside.right + 10;
        y = beside.top;
    }
    SetWindowPos(dialog, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The y where the layout puts control `id`.
int layoutTop(int id) {
    for (const ControlLayout& layout : wizardControls)
        if (layout.id == id) return layout.y;
    return 0;
}

COLORREF colourRef(std::uint32_t rgb) {
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

DWORD alignStyle(Align align) {
    switch (align) {
    case Align::left:
        return SS_LEFT;
    case Align::right:
        return SS_RIGHT;
    default:
        return SS_CENTER;
    }
}

// Deletes GDI objects and memory contexts when the drawing is done.
struct GdiDeleter {
    void operator()(HGDIOBJ object) const noexcept { DeleteObject(object); }
};
using GdiObject = std::unique_ptr<std::remove_pointer_t<HGDIOBJ>, GdiDeleter>;
struct DcDeleter {
    void operator()(HDC dc) const noexcept { DeleteDC(dc); }
};
using MemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

// Selects an object into a context for a scope.
class Selected {
public:
    Selected(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~Selected() { SelectObject(dc_, previous_); }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// Draws the picture centred in its control, the colour of its top-left pixel transparent: the
// picture goes into a buffer of the control's size, a mask marks the transparent pixels and the
// margin, the screen's background shows through the mask and the picture's other pixels are
// painted over it.
void drawTransparentBitmap(const DRAWITEMSTRUCT& item) {
    const auto bitmap = reinterpret_cast<HBITMAP>(GetWindowLongPtrA(item.hwndItem, GWLP_USERDATA));
    if (!bitmap) return;
    BITMAP info{};
    GetObjectA(bitmap, sizeof info, &info);
    RECT rect{};
    GetWindowRect(item.hwndItem, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    // Toward minus infinity: a picture larger than the control is clipped on every side.
    const auto floorHalf = [](int value) { return value >= 0 ? value / 2 : -((1 - value) / 2); };
    const int x0 = floorHalf(width - info.bmWidth);
    const int y0 = floorHalf(height - info.bmHeight);

    const HDC target = item.hDC;
    const GdiObject buffer(CreateCompatibleBitmap(target, width, height));
    const GdiObject mask(CreateBitmap(width, height, 1, 1, nullptr));
    const MemoryDc source(CreateCompatibleDC(target));
    const MemoryDc image(CreateCompatibleDC(target));
    const MemoryDc maskDc(CreateCompatibleDC(target));
    if (!buffer || !mask || !source || !image || !maskDc) return;
    const Selected sourceBitmap(source.get(), bitmap);
    const Selected imageBitmap(image.get(), buffer.get());
    const Selected maskBitmap(maskDc.get(), mask.get());

    BitBlt(image.get(), x0, y0, info.bmWidth, info.bmHeight, source.get(), 0, 0, SRCCOPY);
    BitBlt(maskDc.get(), 0, 0, width, height, maskDc.get(), 0, 0, DSTINVERT);
    SetBkColor(source.get(), GetPixel(source.get(), 0, 0));
    BitBlt(maskDc.get(), x0, y0, info.bmWidth, info.bmHeight, source.get(), 0, 0, SRCCOPY);
    SetTextColor(image.get(), RGB(255, 255, 255));
    SetBkColor(image.get(), RGB(0, 0, 0));
    BitBlt(image.get(), 0, 0, width, height, maskDc.get(), 0, 0, SRCAND);
    SetTextColor(target, RGB(0, 0, 0));
    SetBkColor(target, GetPixel(target, 0, 0));
    BitBlt(target, 0, 0, width, height, maskDc.get(), 0, 0, SRCCOPY);
    BitBlt(target, 0, 0, width, height, image.get(), 0, 0, SRCPAINT);
}

class Win32FrontEnd final : public FrontEnd, public WizardView {
public:
    explicit Win32FrontEnd(std::string product) : product_(std::move(product)) {}

    Win32FrontEnd(const Win32FrontEnd&) = delete;
    Win32FrontEnd& operator=(const Win32FrontEnd&) = delete;

    // --- the connection dialog

    int chooseConnection(const std::string& title, const std::vector<std::string>& entries,
                         const Relist& relist) override {
        ConnectionDialog dialog{this, title, entries, relist, nullptr};
        const INT_PTR result = DialogBoxParamA(module(), MAKEINTRESOURCEA(dialogTemplate), nullptr,
                                               connectionProc, reinterpret_cast<LPARAM>(&dialog));
        mainWindow_.store(nullptr);
        return static_cast<int>(result);
    }

    // --- the wizard window

    WizardView& view() override { return *this; }

    void runWizard(const std::string& title, WizardInput& input) override {
        title_ = title;
        input_ = &input;
        DialogBoxParamA(module(), MAKEINTRESOURCEA(dialogTemplate), nullptr, wizardProc,
                        reinterpret_cast<LPARAM>(this));
        input_ = nullptr;
    }

    bool isCreated() const override { return wizard_.load() != nullptr; }

    void setTextLine(int index, const PageLine& line, bool visible) override {
        if (index < 0 || index >= textLineCount) return;
        onWindowThread([&, index](HWND dialog) {
            HWND control = GetDlgItem(dialog, static_cast<int>(Control::firstTextLine) + index);
            if (!control) return;
            const COLORREF colour = line.rgb ? colourRef(*line.rgb) : GetSysColor(COLOR_BTNTEXT);
            const LONG_PTR style = GetWindowLongPtrA(control, GWL_STYLE);
            SetWindowLongPtrA(control, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
            SetWindowLongPtrA(control, GWL_STYLE,
                              (style & ~static_cast<LONG_PTR>(SS_TYPEMASK)) |
                                  static_cast<LONG_PTR>(alignStyle(line.align)));
            SetWindowTextA(control, line.text.c_str());
            showControl(dialog, control, visible);
            InvalidateRect(control, nullptr, TRUE);
            if (index == textLineCount - 1) layOut(dialog);
        });
    }

    void setTextLineVisible(int index, bool visible) override {
        if (index < 0 || index >= textLineCount) return;
        onWindowThread([&, index](HWND dialog) {
            showControl(dialog,
                        GetDlgItem(dialog, static_cast<int>(Control::firstTextLine) + index),
                        visible);
            if (index == textLineCount - 1) layOut(dialog);
        });
    }

    void setButtonLabel(const std::string& label) override { setText(Control::button, label); }

    void focusButton() override {
        onWindowThread([](HWND dialog) {
            if (HWND button = GetDlgItem(dialog, static_cast<int>(Control::button)))
                SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), TRUE);
        });
    }

    void setPicture(int id) override {
        onWindowThread([&](HWND dialog) { showPicture(dialog, id); });
    }

    void setText(Control control, const std::string& text) override {
        onWindowThread([&](HWND dialog) {
            if (control == Control::percentText) {
                percentText_ = text;
                showPercent(dialog);
            } else if (HWND item = GetDlgItem(dialog, static_cast<int>(control))) {
                const std::string shown =
                    control == Control::button ? labelWithLiteralAmpersands(text) : text;
                SetWindowTextA(item, shown.c_str());
            }
        });
    }

    void setPhase(const std::string& phase) override {
        onWindowThread([&](HWND dialog) {
            phase_ = phase;
            showPercent(dialog);
        });
    }

    void setActivity(const std::string& text) override {
        onWindowThread([&](HWND dialog) { SetDlgItemTextA(dialog, activityId, text.c_str()); });
    }

    void writeCutShort() override { cutShort_.store(true); }

    void setVisible(Control control, bool visible) override {
        onWindowThread([&](HWND dialog) {
            showControl(dialog, GetDlgItem(dialog, static_cast<int>(control)), visible);
        });
    }

    void setProgress(int percent) override {
        onWindowThread([&](HWND dialog) {
            SendDlgItemMessageA(dialog, static_cast<int>(Control::progressBar), PBM_SETPOS,
                                static_cast<WPARAM>(std::clamp(percent, 0, 100)), 0);
        });
    }

    void setTimer(unsigned periodMs) override {
        onWindowThread([&](HWND dialog) {
            if (periodMs > 0)
                SetTimer(dialog, wizardTimer, periodMs, nullptr);
            else
                KillTimer(dialog, wizardTimer);
        });
    }

    void postCancel() override {
        if (HWND dialog = wizard_.load()) PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    }

    void endDialog() override {
        HWND dialog = nullptr;
        {
            std::lock_guard lock(windowMutex_);
            ended_ = true;
            dialog = wizard_.load(); // none yet: the window ends itself as it opens
        }
        if (dialog) PostMessageA(dialog, endWizard, 0, 0);
    }

    void notify(const std::string& text) override {
        MessageBoxA(nullptr, text.c_str(), product_.c_str(), MB_OK | MB_ICONERROR | MB_TOPMOST);
    }

    void askForInstrument(const std::string& title, std::vector<std::string> entries,
                          Answer answer) override {
        HWND dialog = nullptr;
        {
            std::lock_guard lock(windowMutex_);
            question_ = Question{title, std::move(entries), std::move(answer)};
            dialog = wizard_.load(); // none yet: asked as the window opens
        }
        if (dialog) PostMessageA(dialog, askQuestion, 0, 0);
    }

    void setNotice(const std::string& text) override {
        {
            std::lock_guard lock(windowMutex_);
            notice_ = text; // shown once the wizard is there, when it is not yet
            if (!wizard_.load()) return;
        }
        onWindowThread([&](HWND dialog) { SetDlgItemTextA(dialog, noticeId, text.c_str()); });
    }

private:
    using WindowChange = std::function<void(HWND)>;

    struct ConnectionDialog {
        Win32FrontEnd* self;
        const std::string& title;
        std::vector<std::string> entries;
        Relist relist;
        HWND beside; // the wizard the choice is asked over, if any
    };

    // A choice among several instruments, asked on the window thread.
    struct Question {
        std::string title;
        std::vector<std::string> entries;
        Answer answer;
    };

    // The connection dialog over the wizard, which waits behind it.
    void askNow() {
        std::optional<Question> question;
        {
            std::lock_guard lock(windowMutex_);
            question.swap(question_);
        }
        if (!question) return;
        ConnectionDialog dialog{this, question->title, question->entries, {}, wizard_.load()};
        const INT_PTR chosen =
            DialogBoxParamA(module(), MAKEINTRESOURCEA(dialogTemplate), wizard_.load(),
                            connectionProc, reinterpret_cast<LPARAM>(&dialog));
        mainWindow_.store(wizard_.load());
        question->answer(static_cast<int>(chosen));
    }

    // Hides or shows a control; what a hidden one covered is drawn again (the lines under the
    // button or the percentage).
    static void showControl(HWND dialog, HWND item, bool visible) {
        if (!item) return;
        // A hidden button keeps the keyboard focus unless it is moved: Enter would still press it
        // (and cancel the update it no longer offers to cancel).
        if (!visible && GetFocus() == item) SetFocus(dialog);
        const bool was = IsWindowVisible(item) != FALSE;
        ShowWindow(item, visible ? SW_SHOW : SW_HIDE);
        if (!was || visible) return;
        RECT area{};
        GetWindowRect(item, &area);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&area), 2);
        RedrawWindow(dialog, &area, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }

    // Where the lower controls lie: at their places, or below a page's sixth line where it has
    // one, the window growing by as much.
    static void layOut(HWND dialog) {
        HWND last =
            GetDlgItem(dialog, static_cast<int>(Control::firstTextLine) + textLineCount - 1);
        const bool tall = IsWindowVisible(last) != FALSE && GetWindowTextLengthA(last) > 0;
        const int down = tall ? tallerBy : 0;
        RECT window{};
        GetWindowRect(dialog, &window);
        if (window.bottom - window.top == wizardHeight + down) return;
        for (int id : lowerControls) {
            HWND item = GetDlgItem(dialog, id);
            RECT r{};
            GetWindowRect(item, &r);
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
            SetWindowPos(item, nullptr, r.left, layoutTop(id) + down, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        SetWindowPos(dialog, nullptr, 0, 0, wizardWidth, wizardHeight + down,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }

    // The percentage, with the phase of the write before it. On the window thread.
    void showPercent(HWND dialog) {
        const std::string text = phase_.empty() ? percentText_ : phase_ + " " + percentText_;
        SetDlgItemTextA(dialog, static_cast<int>(Control::percentText), text.c_str());
    }

    // The end of the sequence: stopped by the person in the middle of the write, that is said
    // before the window goes.
    void endNow(HWND dialog) {
        if (stopped_ && cutShort_.load())
            MessageBoxA(dialog, std::string(stoppedWriteWarning).c_str(), title_.c_str(),
                        MB_OK | MB_ICONWARNING);
        EndDialog(dialog, 0);
    }

    // Runs `change` on the wizard's thread and returns when it is done; nothing when the wizard
    // is not (or no more) there.
    void onWindowThread(const WindowChange& change) {
        HWND dialog = wizard_.load();
        if (!dialog) return;
        if (GetWindowThreadProcessId(dialog, nullptr) == GetCurrentThreadId()) {
            change(dialog);
            return;
        }
        SendMessageA(dialog, runOnWindowThread, 0, reinterpret_cast<LPARAM>(&change));
    }

    void showPicture(HWND dialog, int id) {
        HWND picture = GetDlgItem(dialog, static_cast<int>(Control::picture));
        if (!picture) return;
        HANDLE bitmap = LoadImageA(module(), MAKEINTRESOURCEA(id), IMAGE_BITMAP, 0, 0, 0);
        if (!bitmap)
            bitmap = LoadImageA(module(), MAKEINTRESOURCEA(fallbackPicture), IMAGE_BITMAP, 0, 0, 0);
        const auto previous = reinterpret_cast<HGDIOBJ>(
            SetWindowLongPtrA(picture, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(bitmap)));
        if (previous) DeleteObject(previous);
        RedrawWindow(picture, nullptr, nullptr, RDW_INVALIDATE);
        RedrawWindow(picture, nullptr, nullptr, RDW_UPDATENOW);
    }

    void buildWizardWindow(HWND dialog) {
        placeDialog(dialog, wizardWidth, wizardHeight);
        SetWindowTextA(dialog, title_.c_str());
        createControls(dialog, wizardControls);
        mainWindow_.store(dialog);
        for (Control hidden : {Control::button, Control::progressBar, Control::percentText})
            ShowWindow(GetDlgItem(dialog, static_cast<int>(hidden)), SW_HIDE);
        showPicture(dialog, firstPicture);
        if (HICON icon = LoadIconA(module(), MAKEINTRESOURCEA(iconId)))
            SendMessageA(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));

        std::lock_guard lock(windowMutex_);
        SetDlgItemTextA(dialog, noticeId, notice_.c_str());
        wizard_.store(dialog);
        // The sequence may have ended before the window was there.
        if (ended_) EndDialog(dialog, 0);
        if (question_) PostMessageA(dialog, askQuestion, 0, 0);
    }

    void destroyWizard(HWND dialog) {
        {
            std::lock_guard lock(windowMutex_);
            wizard_.store(nullptr);
        }
        mainWindow_.store(nullptr);
        KillTimer(dialog, wizardTimer);
        HWND picture = GetDlgItem(dialog, static_cast<int>(Control::picture));
        if (const auto bitmap =
                reinterpret_cast<HGDIOBJ>(SetWindowLongPtrA(picture, GWLP_USERDATA, 0)))
            DeleteObject(bitmap);
    }

    // The wizard's dialog procedure: it reports the user's actions and never ends the dialog
    // itself (the update sequence does, also after a close request).
    static INT_PTR CALLBACK wizardProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_INITDIALOG) {
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            reinterpret_cast<Win32FrontEnd*>(lParam)->buildWizardWindow(dialog);
            return FALSE; // the focus is not set by the system
        }
        auto* self = reinterpret_cast<Win32FrontEnd*>(GetWindowLongPtrA(dialog, DWLP_USER));
        if (!self) return FALSE;
        switch (message) {
        case runOnWindowThread:
            (*reinterpret_cast<const WindowChange*>(lParam))(dialog);
            return TRUE;
        case endWizard:
            self->endNow(dialog);
            return TRUE;
        case askQuestion:
            self->askNow();
            return TRUE;
        case WM_DRAWITEM:
            if (wParam != static_cast<WPARAM>(Control::picture)) return FALSE;
            drawTransparentBitmap(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL) {
                if (self->input_ && self->closeConfirmed(dialog)) self->input_->closeRequested();
                return TRUE;
            }
            if (LOWORD(wParam) == static_cast<WORD>(Control::button) && self->input_)
                self->input_->buttonPressed();
            return FALSE;
        case WM_TIMER:
            if (wParam == wizardTimer && self->input_) self->input_->timerFired();
            if (wParam == questionTimer) self->closeQuestionOnceWritten(dialog);
            return FALSE;
        case WM_CTLCOLORSTATIC: {
            const auto control = reinterpret_cast<HWND>(lParam);
            const int id = GetDlgCtrlID(control);
            const int first = static_cast<int>(Control::firstTextLine);
            const bool line = id >= first && id < first + textLineCount;
            if (!line && id != noticeId && id != activityId) return FALSE;
            const auto dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, line ? static_cast<COLORREF>(GetWindowLongPtrA(control, GWLP_USERDATA))
                             : id == noticeId ? noticeColour
                                              : GetSysColor(COLOR_GRAYTEXT));
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_DESTROY:
            self->destroyWizard(dialog);
            return FALSE;
        default:
            return FALSE;
        }
    }

    // While the instrument's flash is written, closing asks first: "No" (the default) goes on.
    // The question goes by itself when the write ends meanwhile: its answer no longer matters.
    bool closeConfirmed(HWND dialog) {
        if (!input_->writing()) return true;
        if (asking_) return false;
        asking_ = true;
        const bool yes = askToStop(dialog, title_, "Stop the update?");
        asking_ = false;
        const bool stop = yes && input_ != nullptr && input_->writing();
        if (stop) stopped_ = true;
        return stop;
    }

    void closeQuestionOnceWritten(HWND dialog) {
        if (!input_ || !input_->writing()) dismissStopQuestion(dialog);
    }

    static INT_PTR CALLBACK connectionProc(HWND dialog, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
        if (message == WM_INITDIALOG) {
            auto* state = reinterpret_cast<ConnectionDialog*>(lParam);
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            state->self->mainWindow_.store(dialog);
            placeDialog(dialog, connectionWidth, connectionHeight, state->beside);
            SetWindowTextA(dialog, state->title.c_str());
            createControls(dialog, connectionControls);
            if (!state->relist) ShowWindow(GetDlgItem(dialog, againId), SW_HIDE);
            fillConnections(dialog, state->entries);
            return FALSE;
        }
        auto* state = reinterpret_cast<ConnectionDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
        if (message != WM_COMMAND || !state) return FALSE;
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, -1);
        } else if (LOWORD(wParam) == okId) {
            EndDialog(dialog, SendDlgItemMessageA(dialog, connectionListId, CB_GETCURSEL, 0, 0));
        } else if (LOWORD(wParam) == againId && state->relist) {
            state->entries = state->relist();
            fillConnections(dialog, state->entries);
        }
        return FALSE;
    }

    // The list over `entries`, the first chosen and OK in the focus; none: only Cancel and "Look
    // again" are usable.
    static void fillConnections(HWND dialog, const std::vector<std::string>& entries) {
        HWND list = GetDlgItem(dialog, connectionListId);
        SendMessageA(list, CB_RESETCONTENT, 0, 0);
        EnableWindow(list, entries.empty() ? FALSE : TRUE);
        EnableWindow(GetDlgItem(dialog, okId), entries.empty() ? FALSE : TRUE);
        // Entry i is port i: the list is not sorted by the control.
        for (const std::string& entry : entries)
            SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
        SendMessageA(list, CB_SETCURSEL, 0, 0);
        SendMessageA(dialog, DM_SETDEFID, okId, 0);
        // With no port the disabled OK cannot take the focus: the dialog keeps it, so that
        // Escape still closes it.
        SetFocus(entries.empty() ? dialog : GetDlgItem(dialog, okId));
    }

    const std::string product_; // the title of error boxes
    std::string title_;
    WizardInput* input_ = nullptr; // window thread only
    bool asking_ = false;          // window thread only: the stop question is open
    bool stopped_ = false;         // window thread only: the person stopped the write
    std::string percentText_;      // window thread only
    std::string phase_;            // window thread only
    std::atomic<bool> cutShort_{false};
    std::atomic<HWND> wizard_{nullptr};
    std::atomic<HWND> mainWindow_{nullptr};
    std::mutex windowMutex_;           // orders the wizard's creation with endDialog and the notice
    bool ended_ = false;               // guarded by windowMutex_
    std::string notice_;               // guarded by windowMutex_
    std::optional<Question> question_; // guarded by windowMutex_
};

} // namespace

std::unique_ptr<FrontEnd> makeWin32FrontEnd(const std::string& product) {
    return std::make_unique<Win32FrontEnd>(product);
}

std::unique_ptr<FrontEnd> makeWindowFrontEnd(const Resources&, const WindowNames& names) {
    // Everything the windows show comes from the program's own module. A window run lets go of the
    // console it may have been started from: closing that console would otherwise end the program
    // in the middle of an update.
    FreeConsole();
    return makeWin32FrontEnd(names.product);
}

} // namespace fwup
