#pragma once

// What the FLTK windows share: the dialogs' face, texts as they stand, static texts, push
// buttons and the question before a write is stopped.
#include "app/page_markup.h"
#include "app/wizard_view.h"
#include "engine/run_result.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>
#include <FL/fl_utf8.h>
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fwup {

// The small sans-serif face of dialogs: at this size the longest texts of the layout ("Current
// firmware:" in its 90 pixels, the instruction lines in 300) fit.
constexpr Fl_Font uiFont = FL_HELVETICA;
constexpr Fl_Fontsize uiSize = 10;
// Resources are written in the Windows ANSI code page; FLTK draws UTF-8.
inline std::string displayText(std::string_view text) {
    if (fl_utf8test(text.data(), static_cast<unsigned>(text.size())) != 0) return std::string(text);
    std::string out(text.size() * 3 + 1, '\0');
    const unsigned length = fl_utf8froma(out.data(), static_cast<unsigned>(out.size()), text.data(),
                                         static_cast<unsigned>(text.size()));
    out.resize(std::min<std::size_t>(length, out.size() - 1));
    return out;
}

// A button's or menu entry's label that FLTK shows as it stands: a leading "@" would start a
// symbol, an "&" would underline the next letter and make it a shortcut.
inline std::string labelText(std::string_view text) {
    std::string out = labelWithLiteralAmpersands(displayText(text));
    if (!out.empty() && out.front() == '@') out.insert(out.begin(), '@');
    return out;
}

// The window's origin as the dialogs place themselves: centred across the screen, a third of
// the free height above (integer division as the platform's window code does it).
inline std::pair<int, int> placeOnScreen(int width, int height) {
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_xywh(sx, sy, sw, sh, 0);
    return {sx + (sw - width) / 2, sy + (sh - height) / 3};
}

// A static text, drawn here rather than as an FLTK label so that the text is shown as it
// stands ('@' and '&' are no marks) and tabs move on to the next tab stop (eight average
// characters), as in a dialog's static control. The text starts at the top of the box.
class TextBox final : public Fl_Widget {
public:
    TextBox(int x, int y, int w, int h, std::string_view text = {}, Align align = Align::left)
        : Fl_Widget(x, y, w, h), text_(text), align_(align) {
        box(FL_NO_BOX);
    }

    void set(std::string_view text, Align align, Fl_Color color) {
        text_ = displayText(text);
        align_ = align;
        color_ = color;
        damageArea();
    }
    void setText(std::string_view text) {
        text_ = displayText(text);
        damageArea();
    }
    const std::string& text() const { return text_; }
    Align textAlign() const { return align_; }
    Fl_Color textColor() const { return color_; }

protected:
    void draw() override {
        fl_push_clip(x(), y(), w(), h());
        fl_font(uiFont, uiSize);
        fl_color(active_r() ? color_ : fl_inactive(color_));
        const int tab = std::max(1, static_cast<int>(fl_width('x') * 8));
        // Lay the pieces out from 0 first: the alignment needs the whole width.
        std::vector<std::pair<std::string_view, int>> pieces;
        int width = 0;
        std::string_view rest = text_;
        while (true) {
            const std::size_t cut = rest.find('\t');
            const std::string_view piece = rest.substr(0, cut);
            pieces.emplace_back(piece, width);
            width += static_cast<int>(fl_width(piece.data(), static_cast<int>(piece.size())));
            if (cut == std::string_view::npos) break;
            width = (width / tab + 1) * tab;
            rest.remove_prefix(cut + 1);
        }
        int left = x();
        if (align_ == Align::center) left = x() + (w() - width) / 2;
        if (align_ == Align::right) left = x() + w() - width;
        const int baseline = y() + fl_height() - fl_descent();
        for (const auto& [piece, offset] : pieces)
            if (!piece.empty())
                fl_draw(piece.data(), static_cast<int>(piece.size()), left + offset, baseline);
        fl_pop_clip();
    }

private:
    // Without a box of its own the text needs the window to paint the background under it.
    void damageArea() {
        if (Fl_Window* win = window()) win->damage(FL_DAMAGE_ALL, x(), y(), w(), h());
    }

    std::string text_;
    Align align_;
    Fl_Color color_ = FL_FOREGROUND_COLOR;
};

// A dialog's default push button: Enter presses it wherever the focus is, and a dark frame marks
// it as the default.
class DefaultButton final : public Fl_Button {
public:
    DefaultButton(int x, int y, int w, int h, const char* label = nullptr)
        : Fl_Button(x, y, w, h, label) {
        labelfont(uiFont);
        labelsize(uiSize);
    }

    int handle(int event) override {
        if (event == FL_SHORTCUT &&
            (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
            simulate_key_action();
            do_callback();
            return 1;
        }
        return Fl_Button::handle(event);
    }

protected:
    void draw() override {
        Fl_Button::draw();
        fl_color(active_r() ? FL_FOREGROUND_COLOR : fl_inactive(FL_FOREGROUND_COLOR));
        fl_rect(x(), y(), w(), h());
    }
};

// A push button of the dialogs' face.
class PushButton final : public Fl_Button {
public:
    PushButton(int x, int y, int w, int h, const char* label) : Fl_Button(x, y, w, h, label) {
        labelfont(uiFont);
        labelsize(uiSize);
    }
};

// Whether to stop the update while the flash is written: the warning, "No" (the default, which
// Enter takes) and "Yes" (its key: y). `answer` is 1 for "Yes", 0 for "No" or Escape.
class StopQuestion final : public Fl_Double_Window {
public:
    static constexpr int width = 300;
    static constexpr int height = 120;

    StopQuestion(const Fl_Window& over, const char* title, std::string_view question)
        : Fl_Double_Window(over.x() + (over.w() - width) / 2, over.y() + (over.h() - height) / 2,
                           width, height) {
        end();
        copy_label(title);
        set_modal();
        no.callback(
            [](Fl_Widget* w, void*) { static_cast<StopQuestion*>(w->window())->answer = 0; });
        yes.callback(
            [](Fl_Widget* w, void*) { static_cast<StopQuestion*>(w->window())->answer = 1; });
        yes.shortcut('y');
        callback([](Fl_Widget* w, void*) { static_cast<StopQuestion*>(w)->answer = 0; });
        // The warning in two lines, broken at the space nearest its middle.
        const std::string_view warning = stopWarning;
        const std::size_t cut = warning.rfind(' ', warning.size() / 2);
        first.setText(warning.substr(0, cut));
        second.setText(warning.substr(cut + 1));
        ask.setText(question);
    }

    TextBox first{10, 10, 280, 15, {}, Align::center};
    TextBox second{10, 25, 280, 15, {}, Align::center};
    TextBox ask{10, 50, 280, 15, {}, Align::center};
    DefaultButton no{60, 82, 80, 23, "No"};
    PushButton yes{160, 82, 80, 23, "Yes"};
    int answer = -1;
};

// Asks `question` over `over` while `writing()` holds: true for "Yes" while it still holds. The
// question goes by itself when the write ends meanwhile: its answer no longer matters. On the
// window thread.
inline bool confirmStop(Fl_Window& over, std::string_view question,
                        const std::function<bool()>& writing) {
    StopQuestion ask(over, over.label(), question);
    ask.show();
    ask.no.take_focus();
    while (ask.shown() && ask.answer < 0 && writing())
        Fl::wait(0.1);
    ask.hide();
    return ask.answer == 1 && writing();
}

} // namespace fwup
