// The station in a Win32 window: the feed's boards painted as a heading, a tile per instrument
// and the results since the start, at most ten times a second; a Stop button and tooltips with
// each instrument's whole state.
#include "app/station_layout.h"
#include "app/station_session.h"
#include "app/station_window.h"
#include "app/ui/win32/win32_api.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace fwup {

namespace {

using Clock = std::chrono::steady_clock;
using Rect = StationLayout::Rect;
using Tone = StationTile::Tone;

constexpr char windowClass[] = "FwupStationWindow";
// Control id of the Stop button; WM_COMMAND compares LOWORD(wParam) with it.
constexpr int stopId = 1;
constexpr int iconId = 401;
// The board has changed (posted once until it is taken).
constexpr UINT boardChanged = WM_APP + 10;
// Timer id for a draw the pacer has put off; WM_TIMER also handles questionTimer, so the two ids
// must differ.
constexpr UINT_PTR drawTimer = 2;

// COLORREF keeps red in its low byte, so 0xRRGGBB is split and rebuilt: 0x336699 becomes RGB(0x33,
// 0x66, 0x99).
constexpr COLORREF colour(std::uint32_t rgb) {
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

HINSTANCE module() {
    return GetModuleHandleA(nullptr);
}

// Good and bad take the layout's colours; every other tone is drawn black.
COLORREF toneColour(Tone tone) {
    return tone == Tone::good  ? colour(StationLayout::good)
           : tone == Tone::bad ? colour(StationLayout::bad)
                               : RGB(0, 0, 0);
}

// Turns x, y, width and height into edges: {10, 20, 30, 40} gives left 10, top 20, right 40,
// bottom 60.
RECT winRect(const Rect& r) {
    return {r.x, r.y, r.x + r.w, r.y + r.h};
}

// Owns one GDI handle and deletes it on destruction, if it is set; it cannot be copied, so no two
// owners delete the same handle.
struct GdiObject {
    HGDIOBJ handle = nullptr;
    explicit GdiObject(HGDIOBJ h) : handle(h) {}
    ~GdiObject() {
        if (handle) DeleteObject(handle);
    }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
};

// A negative height asks for that character height rather than cell height; `fixed` picks the
// monospaced face used for the result lines.
HFONT makeFont(int height, bool bold, bool fixed = false) {
    return CreateFontA(-height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       fixed ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS,
                       fixed ? "Courier New" : "Arial");
}

// ExtTextOut with ETO_OPAQUE and no text paints the rectangle in the background colour; the DC's
// background colour stays changed afterwards.
void fill(HDC dc, const Rect& r, COLORREF colour) {
    const RECT area = winRect(r);
    SetBkColor(dc, colour);
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &area, nullptr, 0, nullptr);
}

// `text` at the start of `r`, cut at its right end.
void drawLine(HDC dc, const std::string& text, const Rect& r, HFONT font, COLORREF colour) {
    // The font stays selected after the call, and transparent mode lets the tile's fill show
    // behind the text.
    SelectObject(dc, font);
    SetTextColor(dc, colour);
    SetBkMode(dc, TRANSPARENT);
    RECT area = winRect(r);
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &area,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

class Win32StationWindow final : public StationWindow {
public:
    explicit Win32StationWindow(std::string product) : product_(std::move(product)) {}

    // Makes the fonts, registers the class and creates the window centred in the work area. It
    // then pumps messages until the StopControl says the board closes or GetMessage returns 0 or
    // -1, and finally unsubscribes and destroys the window.
    void run(const std::string& title, StationFeed& feed) override {
        feed_ = &feed;
        title_ = title;
        heading_.handle = makeFont(20, true);
        counts_.handle = makeFont(17, false);
        text_.handle = makeFont(15, false);
        bold_.handle = makeFont(15, true);
        fixed_.handle = makeFont(14, false, true);

        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = windowProc;
        wc.hInstance = module();
        wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        wc.hbrBackground = nullptr; // painted whole, through a bitmap
        wc.lpszClassName = windowClass;
        wc.hIcon = LoadIconA(module(), MAKEINTRESOURCEA(iconId));
        RegisterClassExA(&wc);

        // The preferred client size where the work area has room, centred in it.
        RECT work{};
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
        const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
        RECT frame{0, 0, StationLayout::preferredWidth, StationLayout::preferredHeight};
        AdjustWindowRect(&frame, style, FALSE);
        // The window is clamped to the work area. If the framed width is 1000 and the work area is
        // 800 wide, w is 800 and the window starts at the work area's left edge.
        const int w = std::min<int>(frame.right - frame.left, work.right - work.left);
        const int h = std::min<int>(frame.bottom - frame.top, work.bottom - work.top);
        // This is read before the window exists because creation already sends messages, WM_SIZE
        // among them, that reach windowProc and lay out board_.
        board_ = feed.board();
        window_ = CreateWindowExA(
            0, windowClass, title.c_str(), style, work.left + (work.right - work.left - w) / 2,
            work.top + (work.bottom - work.top - h) / 2, w, h, nullptr, nullptr, module(), this);
        // If creation fails, the feed is never subscribed to and no loop runs.
        if (!window_) return;
        stop_ = CreateWindowExA(0, "BUTTON", "Stop", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0, 1,
                                1, window_, reinterpret_cast<HMENU>(stopId), module(), nullptr);
        SendMessageA(stop_, WM_SETFONT, reinterpret_cast<WPARAM>(text_.handle), FALSE);
        tooltip_ = CreateWindowExA(
            WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, module(), nullptr);
        // Setting a maximum width lets a tooltip wrap the tile's multi-line state at 600 pixels.
        SendMessageA(tooltip_, TTM_SETMAXTIPWIDTH, 0, 600);
        // Laid out before showing, so the first paint already has the tiles and the button in
        // place.
        take();
        ShowWindow(window_, SW_SHOW);
        feed.onChange([this] {
            // One message at a time: the window thread takes the newest board when it comes.
            if (!messagePending_.exchange(true)) PostMessageA(window_, boardChanged, 0, 0);
        });
        MSG message;
        // The close test runs only between messages; stopAsked posts WM_NULL so the test comes at
        // once.
        while (!stops_.closes(board_) && GetMessageA(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        // The callback is removed before the window goes, so the feed cannot post to a destroyed
        // handle.
        feed.onChange({});
        DestroyWindow(window_);
        window_ = nullptr;
    }

    void notify(const std::string& text) override {
        MessageBoxA(nullptr, text.c_str(), product_.c_str(), MB_OK | MB_ICONERROR | MB_TOPMOST);
    }

private:
    // WM_NCCREATE stores the `this` passed to CreateWindowExA. Messages arriving before it, such
    // as WM_GETMINMAXINFO, find no pointer and go to DefWindowProc.
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            SetWindowLongPtrA(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self =
            reinterpret_cast<Win32StationWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (!self) return DefWindowProcA(window, message, wParam, lParam);
        switch (message) {
        case boardChanged: {
            // Cleared first, so a change arriving during this handling posts a new message. A
            // pacer wait of zero draws now, a positive wait sets the draw timer, and no value does
            // neither.
            self->messagePending_ = false;
            const std::optional<std::chrono::milliseconds> wait =
                self->pacer_.changed(Clock::now());
            if (wait && wait->count() == 0) self->take();
            if (wait && wait->count() > 0)
                SetTimer(window, drawTimer, static_cast<UINT>(wait->count()), nullptr);
            return 0;
        }
        case WM_TIMER:
            if (wParam == drawTimer) self->take();
            // The stop question is dismissed once the feed's board is no longer writing.
            if (wParam == questionTimer && !self->feed_->board().writing)
                dismissStopQuestion(window);
            return 0;
        case WM_SIZE:
            self->layOut();
            return 0;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            // The narrowest tile plus both margins and 20 pixels, with a height of 300.
            info->ptMinTrackSize = {StationLayout::tileMinWidth + 2 * StationLayout::margin + 20,
                                    300};
            return 0;
        }
        case WM_ERASEBKGND:
            // Reports the background as erased; paint covers the whole client area from its
            // bitmap.
            return 1;
        case WM_PAINT:
            self->paint();
            return 0;
        case WM_COMMAND:
            if (LOWORD(wParam) == stopId) self->stopAsked(false);
            return 0;
        // The close box goes to the StopControl instead of DefWindowProc, so the window is not
        // destroyed here; run destroys it after its loop.
        case WM_CLOSE:
            self->stopAsked(true);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
        }
    }

    // The newest board: laid out and painted.
    void take() {
        board_ = feed_->board();
        KillTimer(window_, drawTimer);
        pacer_.drawn(Clock::now());
        shown_.clear();
        for (const StationTile& tile : board_.tiles)
            if (!tile.left) shown_.push_back(tile);
        // With --wait-new; and wherever a tile has given its place to another.
        withResults_ = board_.waitNew || board_.tiles.size() > shown_.size();
        SetWindowTextA(stop_, board_.done ? "Close" : "Stop");
        layOut();
    }

    // The layout is recomputed from the client size. Tooltip tools keep ids 0 to tools_ - 1, one
    // per shown tile: surplus tools are deleted from the top id down, and existing ones get their
    // new rectangle and text.
    void layOut() {
        RECT client{};
        GetClientRect(window_, &client);
        layout_ = stationLayout(static_cast<int>(client.right), static_cast<int>(client.bottom),
                                shown_.size(), withResults_);
        const Rect& b = layout_.button;
        SetWindowPos(stop_, nullptr, b.x, b.y, b.w, b.h, SWP_NOZORDER | SWP_NOACTIVATE);
        // A tool per tile, with its whole state.
        while (tools_ > shown_.size()) {
            --tools_;
            TOOLINFOA tool{};
            tool.cbSize = sizeof tool;
            tool.hwnd = window_;
            tool.uId = tools_;
            SendMessageA(tooltip_, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
        }
        for (std::size_t k = 0; k < shown_.size(); ++k) {
            TOOLINFOA tool{};
            tool.cbSize = sizeof tool;
            tool.uFlags = TTF_SUBCLASS;
            tool.hwnd = window_;
            tool.uId = k;
            tool.rect = winRect(layout_.tiles[k]);
            tool.lpszText = const_cast<char*>(shown_[k].stateInFull.c_str());
            if (k >= tools_) {
                SendMessageA(tooltip_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
                ++tools_;
            } else {
                SendMessageA(tooltip_, TTM_NEWTOOLRECTA, 0, reinterpret_cast<LPARAM>(&tool));
                SendMessageA(tooltip_, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
            }
        }
        // Invalidated without erasing, since paint covers everything.
        InvalidateRect(window_, nullptr, FALSE);
        writeState();
    }

    // Painted on a bitmap first: nothing flickers at ten drawings a second.
    void paint() {
        PAINTSTRUCT ps;
        HDC screen = BeginPaint(window_, &ps);
        RECT client{};
        GetClientRect(window_, &client);
        // Clamped to 1 so a minimised window, whose client area is 0 by 0, still gets a bitmap.
        const int width = std::max(static_cast<int>(client.right), 1);
        const int height = std::max(static_cast<int>(client.bottom), 1);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
        HGDIOBJ before = SelectObject(dc, bitmap);
        fill(dc, {0, 0, width, height}, GetSysColor(COLOR_BTNFACE));

        // Elements 0 and 1 are used, so headingLines must give at least two lines: the title in
        // the upper half and the counts in the lower half.
        const std::vector<std::string> heading = headingLines(board_);
        const Rect& hr = layout_.heading;
        drawLine(dc, heading[0], {hr.x, hr.y, hr.w, hr.h / 2}, static_cast<HFONT>(heading_.handle),
                 RGB(0, 0, 0));
        drawLine(dc, heading[1], {hr.x, hr.y + hr.h / 2, hr.w, hr.h / 2},
                 static_cast<HFONT>(counts_.handle), RGB(0, 0, 0));
        // When done, the message is green for exit code 0 and red otherwise; while running it is
        // grey.
        drawLine(dc, messageLine(board_), layout_.message, static_cast<HFONT>(text_.handle),
                 board_.done ? toneColour(board_.exitCode == 0 ? Tone::good : Tone::bad)
                             : GetSysColor(COLOR_GRAYTEXT));

        // Bounded by both lists, in case the layout holds fewer rectangles than there are shown
        // tiles.
        for (std::size_t k = 0; k < shown_.size() && k < layout_.tiles.size(); ++k) {
            const StationTile& tile = shown_[k];
            const Rect& r = layout_.tiles[k];
            // A one-pixel grey border, then the interior tinted by the tile's tone.
            fill(dc, r, RGB(0x80, 0x80, 0x80));
            fill(dc, {r.x + 1, r.y + 1, r.w - 2, r.h - 2},
                 tile.tone == Tone::good  ? colour(StationLayout::goodTint)
                 : tile.tone == Tone::bad ? colour(StationLayout::badTint)
                                          : RGB(0xFF, 0xFF, 0xFF));
            const TileParts parts = tileParts(r);
            const std::vector<std::string> lines = tileLines(tile);
            for (std::size_t j = 0; j < lines.size() && j < parts.lines.size(); ++j) {
                // The last line is the state: bold and coloured by tone; the first line is bold
                // and black.
                const bool state = j + 1 == lines.size();
                drawLine(dc, lines[j], parts.lines[j],
                         static_cast<HFONT>(j == 0 || state ? bold_.handle : text_.handle),
                         state ? toneColour(tile.tone) : RGB(0, 0, 0));
            }
            if (tile.percent) {
                const Rect& b = parts.bar;
                fill(dc, b, colour(StationLayout::barTrack));
                // The percent is clamped to 100: a 200-pixel bar at 45 fills 90 pixels, and at 150
                // it fills all 200.
                fill(dc,
                     {b.x, b.y,
                      b.w * static_cast<int>(std::min<std::uint32_t>(*tile.percent, 100)) / 100,
                      b.h},
                     colour(StationLayout::barFill));
            }
        }
        if (withResults_) {
            const Rect& r = layout_.results;
            const int line = StationLayout::lineHeight;
            fill(dc, r, RGB(0x80, 0x80, 0x80));
            fill(dc, {r.x + 1, r.y + 1, r.w - 2, r.h - 2}, RGB(0xFF, 0xFF, 0xFF));
            drawLine(dc, "Results, newest first", {r.x + 6, r.y, r.w - 12, line},
                     static_cast<HFONT>(bold_.handle), RGB(0, 0, 0));
            int y = r.y + line;
            for (const StationTile* tile : board_.results()) {
                if (y + line > r.y + r.h) break;
                drawLine(dc, resultLine(*tile), {r.x + 6, y, r.w - 12, line},
                         static_cast<HFONT>(fixed_.handle), toneColour(tile->tone));
                y += line;
            }
        }
        BitBlt(screen, 0, 0, width, height, dc, 0, 0, SRCCOPY);
        // The original bitmap is selected back first, since a bitmap still selected into a DC
        // cannot be deleted.
        SelectObject(dc, before);
        DeleteObject(bitmap);
        DeleteDC(dc);
        EndPaint(window_, &ps);
    }

    // Stop and the close box (`closing`), by the StopControl's rules; the question is the
    // wizard's, "No" the default.
    void stopAsked(bool closing) {
        stops_.pressed(
            board_, closing,
            [this] {
                writeState();
                const bool yes = askToStop(window_, title_, "Stop the updates?");
                writeState();
                return yes && feed_->board().writing;
            },
            [this] { feed_->stop(); });
        PostMessageA(window_, WM_NULL, 0, 0); // the loop looks at a close at once
    }

    // What the window shows, for the window tests: the texts as painted.
    void writeState() const {
        RECT client{};
        GetClientRect(window_, &client);
        ShownStation shown{.title = title_,
                           .heading = headingLines(board_),
                           .message = messageLine(board_),
                           .button = board_.done ? "Close" : "Stop",
                           .buttonRect = layout_.button,
                           .width = static_cast<int>(client.right),
                           .height = static_cast<int>(client.bottom),
                           .asking = stops_.asking(),
                           .drawings = pacer_.drawings(),
                           .tiles = {},
                           .results = {}};
        for (std::size_t k = 0; k < shown_.size() && k < layout_.tiles.size(); ++k)
            shown.tiles.push_back(
                {tileLines(shown_[k]), shown_[k].tone, shown_[k].stateInFull, layout_.tiles[k]});
        if (withResults_)
            for (const StationTile* tile : board_.results())
                if (shown.results.size() < StationLayout::resultLines)
                    shown.results.push_back(resultLine(*tile));
        writeShownStation(shown);
    }

    const std::string product_;
    std::string title_;
    StationFeed* feed_ = nullptr;
    HWND window_ = nullptr;
    HWND stop_ = nullptr;
    HWND tooltip_ = nullptr;
    // Count of tooltip tools registered; their ids run from 0 to tools_ - 1.
    std::size_t tools_ = 0;
    GdiObject heading_{nullptr}, counts_{nullptr}, text_{nullptr}, bold_{nullptr}, fixed_{nullptr};
    // May lag the feed's board between a change and the next take.
    StationBoard board_; // as drawn
    std::vector<StationTile> shown_;
    StationLayout layout_;
    bool withResults_ = false;
    // Set by the feed's callback on its own thread and cleared by the window thread, so at most
    // one boardChanged is queued.
    std::atomic<bool> messagePending_{false};
    DrawPacer pacer_;
    StopControl stops_;
};

} // namespace

// The Resources are not used here; only the product name reaches the window, for its error boxes.
std::unique_ptr<StationWindow> makeStationWindow(const Resources&, const WindowNames& names) {
    // A window run lets go of the console it may have been started from, as the wizard's does.
    FreeConsole();
    return std::make_unique<Win32StationWindow>(names.product);
}

} // namespace fwup
