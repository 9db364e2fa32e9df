#include "app/ui/fltk/fltk_front_end.h"

#include "app/ui/fltk/bitmap_decode.h"
#include "app/ui/fltk/fltk_display.h"
#include "app/ui/fltk/fltk_widgets.h"
#include "engine/run_result.h"
#include "engine/wizard_input.h"
#include "platform/resources.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Progress.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/fl_utf8.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace fwup {

namespace {

constexpr int wizardWidth = 325;
constexpr int wizardHeight = 355;
// A page whose text reaches its sixth line, where the button and the bar lie: they move below it,
// and the window grows by as much.
constexpr int tallerBy = 20;
constexpr int connectionWidth = 320;
constexpr int connectionHeight = 125;

// The notice under the page stands out from the page's own lines.
constexpr Fl_Color noticeColor = FL_DARK_RED;

// The wizard's picture: centred in the box, clipped to it, transparent where its top-left
// pixel's colour is. The toolkit image is made on the window thread when it draws.
class PictureBox final : public Fl_Widget {
public:
    PictureBox(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) { box(FL_NO_BOX); }

    void setPicture(RgbImage picture) {
        next_ = std::move(picture);
        changed_ = true;
        if (Fl_Window* win = window()) win->damage(FL_DAMAGE_ALL, x(), y(), w(), h());
    }

protected:
    void draw() override {
        if (changed_) {
            image_.reset(); // before its pixels go
            shown_ = std::move(next_);
            next_ = {};
            changed_ = false;
            if (shown_.width > 0 && shown_.height > 0 && shown_.depth == 4)
                image_ = std::make_unique<Fl_RGB_Image>(shown_.pixels.data(), shown_.width,
                                                        shown_.height, shown_.depth);
        }
        if (!image_) return;
        fl_push_clip(x(), y(), w(), h());
        image_->draw(x() + centredOrigin(w(), shown_.width),
                     y() + centredOrigin(h(), shown_.height));
        fl_pop_clip();
    }

private:
    RgbImage next_;
    bool changed_ = false;
    RgbImage shown_;
    std::unique_ptr<Fl_RGB_Image> image_;
};

// The wizard window with its controls, in creation order (which is also drawing order: the
// button, the percentage and the progress bar lie over the last text lines).
class WizardWindow final : public Fl_Double_Window {
public:
    WizardWindow(int x, int y) : Fl_Double_Window(x, y, wizardWidth, wizardHeight) {
        end();
        size_range(wizardWidth, wizardHeight, wizardWidth, wizardHeight);
        progress.minimum(0);
        progress.maximum(100);
        progress.value(0);
        progress.color(fl_rgb_color(0xE6, 0xE6, 0xE6));
        progress.selection_color(fl_rgb_color(0x06, 0xB0, 0x25));
        button.hide();
        progress.hide();
        percent.hide();
    }

    TextBox deviceLabel{10, 10, 90, 15, "Device:"};
    TextBox productName{110, 10, 200, 15, "-"};
    TextBox newLabel{10, 30, 90, 15, "New firmware:"};
    TextBox newFirmware{110, 30, 200, 15, "-"};
    TextBox currentLabel{10, 50, 90, 15, "Current firmware:"};
    TextBox currentFirmware{110, 50, 200, 15, "-"};
    PictureBox picture{80, 80, 160, 120};
    std::array<TextBox, textLineCount> lines{{{10, 215, 300, 15, {}, Align::center},
                                              {10, 230, 300, 15, {}, Align::center},
                                              {10, 245, 300, 15, {}, Align::center},
                                              {10, 260, 300, 15, {}, Align::center},
                                              {10, 275, 300, 15, {}, Align::center},
                                              {10, 290, 300, 15, {}, Align::center}}};
    DefaultButton button{80, 290, 160, 23};
    TextBox percent{10, 270, 300, 20, {}, Align::center};
    Fl_Progress progress{10, 290, 300, 20};
    TextBox notice{10, 318, 300, 15, {}, Align::center};   // under the page
    TextBox activity{10, 333, 300, 15, {}, Align::center}; // what it is doing while it waits

    // Where the lower controls lie: at their places, or below a page's sixth line where it has
    // one. On the window thread.
    void layOut() {
        const bool tall = lines.back().visible() && !lines.back().text().empty();
        const int down = tall ? tallerBy : 0;
        if (h() == wizardHeight + down) return;
        button.position(button.x(), 290 + down);
        percent.position(percent.x(), 270 + down);
        progress.position(progress.x(), 290 + down);
        notice.position(notice.x(), 318 + down);
        activity.position(activity.x(), 333 + down);
        size_range(wizardWidth, wizardHeight + down, wizardWidth, wizardHeight + down);
        size(wizardWidth, wizardHeight + down);
        redraw();
    }
};

// The connection dialog: a label, the drop-down list, OK, Cancel and "Look again", which lists
// the ports anew.
class ConnectionWindow final : public Fl_Double_Window {
public:
    ConnectionWindow(int x, int y) : Fl_Double_Window(x, y, connectionWidth, connectionHeight) {
        end();
        size_range(connectionWidth, connectionHeight, connectionWidth, connectionHeight);
        list.textfont(uiFont);
        list.textsize(uiSize);
    }

    TextBox label{25, 25, 120, 15, "Select the connection:"};
    Fl_Choice list{170, 23, 120, 21};
    PushButton again{20, 65, 90, 23, "Look again"};
    DefaultButton ok{120, 65, 80, 23, "OK"};
    PushButton cancel{210, 65, 90, 23, "Cancel"};
};

class FltkFrontEnd final : public FrontEnd, public WizardView {
public:
    FltkFrontEnd(const Resources& resources, const WindowNames& names)
        : resources_(resources), names_(names) {
        // The main thread holds the toolkit's lock from before its first window; the toolkit
        // releases it only while it waits for events, which is when the update thread gets in.
        Fl::lock();
        const auto [x, y] = placeOnScreen(wizardWidth, wizardHeight);
        window_ = std::make_unique<WizardWindow>(x, y);
        // The windows' class: the program's name, as its desktop entry says (StartupWMClass).
        if (!names_.program.empty()) window_->xclass(names_.program.c_str());
        window_->callback(onClose, this);
        window_->button.callback(onButton, this);
        window_->picture.setPicture(loadPicture(410));
        if (std::optional<Bytes> icon = resources_.icon(401))
            if (std::optional<RgbImage> rgba = decodeIco(*icon)) {
                const Fl_RGB_Image image(rgba->pixels.data(), rgba->width, rgba->height, 4);
                window_->icon(&image); // copied by the window
            }
    }

    ~FltkFrontEnd() override {
        window_.reset();
        Fl::unlock();
    }

    FltkFrontEnd(const FltkFrontEnd&) = delete;
    FltkFrontEnd& operator=(const FltkFrontEnd&) = delete;

    int chooseConnection(const std::string& title, const std::vector<std::string>& entries,
                         const Relist& relist) override {
        // Beside the wizard where it shows (a choice among several instruments asked over it),
        // else where dialogs go.
        auto [x, y] = placeOnScreen(connectionWidth, connectionHeight);
        if (window_->shown()) {
            x = window_->x() + window_->w() + 10;
            y = window_->y();
        }
        ConnectionWindow dialog(x, y);
        dialog.copy_label(displayText(title).c_str());
        if (!relist) dialog.again.hide();

        // The list is filled item by item rather than with add(), which would read "/" as a
        // submenu and merge entries of the same name: entry i must stay port i.
        std::vector<std::string> texts;
        std::vector<Fl_Menu_Item> items;
        const auto fill = [&](const std::vector<std::string>& shown) {
            texts.clear();
            for (const std::string& entry : shown)
                texts.push_back(labelText(entry));
            items.assign(texts.size() + 1, Fl_Menu_Item{});
            for (std::size_t i = 0; i < texts.size(); ++i)
                items[i].text = texts[i].c_str();
            if (texts.empty()) {
                dialog.list.menu(nullptr);
                dialog.list.deactivate();
                dialog.ok.deactivate();
            } else {
                dialog.list.menu(items.data());
                dialog.list.value(0);
                dialog.list.activate();
                dialog.ok.activate();
            }
        };
        fill(entries);

        struct Outcome {
            ConnectionWindow* dialog;
            int index = -1;
            bool done = false;
            bool again = false;
        } outcome{&dialog};
        const auto giveUp = [](Fl_Widget*, void* data) { // Cancel, the close box or Escape
            auto* o = static_cast<Outcome*>(data);
            o->index = -1;
            o->done = true;
        };
        dialog.callback(giveUp, &outcome);
        dialog.cancel.callback(giveUp, &outcome);
        dialog.ok.callback(
            [](Fl_Widget*, void* data) {
                auto* o = static_cast<Outcome*>(data);
                o->index = o->dialog->list.value();
                o->done = true;
            },
            &outcome);
        dialog.again.callback(
            [](Fl_Widget*, void* data) { static_cast<Outcome*>(data)->again = true; }, &outcome);

        dialog.show();
        if (dialog.ok.active()) dialog.ok.take_focus();
        while (!outcome.done) {
            Fl::wait();
            if (std::exchange(outcome.again, false)) {
                fill(relist());
                if (dialog.ok.active()) dialog.ok.take_focus();
            }
        }
        dialog.hide();
        Fl::flush();
        return outcome.index;
    }

    WizardView& view() override { return *this; }

    void runWizard(const std::string& title, WizardInput& input) override {
        window_->copy_label(displayText(title).c_str());
        input_ = &input;
        if (!pending_.ended) {
            window_->show();
            created_.store(true);
        }
        applyPending();
        while (!pending_.ended) {
            Fl::wait();
            applyPending();
        }
        setTimerNow(0);
        // Stopped by the person in the middle of the write: said before the window goes.
        if (stopped_ && pending_.cutShort) {
            fl_message_title(window_->label());
            fl_alert("%s", std::string(stoppedWriteWarning).c_str());
        }
        window_->hide();
        Fl::flush();
        created_.store(false);
        input_ = nullptr;
    }

    // The view. Every call may come from the update thread: widget state changes under the
    // toolkit's lock and the window thread draws it; what only the window thread may do
    // (focus, timers, commands, closing) is left in `pending_` for it.

    bool isCreated() const override { return created_.load(); }

    void setTextLine(int index, const PageLine& line, bool visible) override {
        if (index < 0 || index >= textLineCount) return;
        UiLock lock;
        TextBox& box = window_->lines[static_cast<std::size_t>(index)];
        const Fl_Color color = line.rgb ? fl_rgb_color(static_cast<uchar>(*line.rgb >> 16),
                                                       static_cast<uchar>(*line.rgb >> 8),
                                                       static_cast<uchar>(*line.rgb))
                                        : window_->button.labelcolor();
        box.set(line.text, line.align, color);
        showWidget(box, visible);
        if (index == textLineCount - 1) layOutSoon();
    }

    void setTextLineVisible(int index, bool visible) override {
        if (index < 0 || index >= textLineCount) return;
        UiLock lock;
        showWidget(window_->lines[static_cast<std::size_t>(index)], visible);
        if (index == textLineCount - 1) layOutSoon();
    }

    void setButtonLabel(const std::string& label) override {
        UiLock lock;
        window_->button.copy_label(labelText(label).c_str());
    }

    void focusButton() override {
        UiLock lock;
        pending_.focusButton = true;
        // Taken in its turn among what was asked of the window thread, not only at the end of
        // the loop's next turn: whoever looks at the window after asking finds the focus there.
        Fl::awake([](void* data) { static_cast<FltkFrontEnd*>(data)->applyFocus(); }, this);
    }

    void setPicture(int id) override {
        RgbImage picture = loadPicture(id); // decoded before the lock: the window keeps drawing
        UiLock lock;
        window_->picture.setPicture(std::move(picture));
    }

    void setText(Control control, const std::string& text) override {
        UiLock lock;
        if (control == Control::percentText) {
            percentText_ = text;
            showPercent();
        } else if (TextBox* box = textBox(control)) {
            box->setText(text);
        }
    }

    void setPhase(const std::string& phase) override {
        UiLock lock;
        phase_ = phase;
        showPercent();
    }

    void setActivity(const std::string& text) override {
        UiLock lock;
        window_->activity.set(text, Align::center, FL_DARK3);
    }

    void writeCutShort() override {
        UiLock lock;
        pending_.cutShort = true;
    }

    void setVisible(Control control, bool visible) override {
        UiLock lock;
        if (Fl_Widget* widget = this->widget(control)) showWidget(*widget, visible);
    }

    void setProgress(int percent) override {
        UiLock lock;
        window_->progress.value(static_cast<float>(std::clamp(percent, 0, 100)));
    }

    void setTimer(unsigned periodMs) override {
        UiLock lock;
        pending_.timerMs = periodMs;
        pending_.timerChanged = true;
    }

    void postCancel() override {
        UiLock lock;
        pending_.cancel = true;
    }

    void endDialog() override {
        UiLock lock;
        pending_.ended = true;
    }

    void notify(const std::string& text) override {
        fl_message_title(names_.product.c_str());
        fl_alert("%s", displayText(text).c_str());
    }

    void setNotice(const std::string& text) override {
        UiLock lock;
        window_->notice.set(text, Align::center, noticeColor);
    }

    void askForInstrument(const std::string& title, std::vector<std::string> entries,
                          Answer answer) override {
        UiLock lock;
        pending_.question = Question{title, std::move(entries), std::move(answer)};
    }

private:
    // Holds the toolkit's lock for a change from any thread and wakes the window thread after.
    class UiLock {
    public:
        UiLock() { Fl::lock(); }
        ~UiLock() {
            Fl::unlock();
            Fl::awake();
        }
        UiLock(const UiLock&) = delete;
        UiLock& operator=(const UiLock&) = delete;
    };

    // A choice among several instruments, asked on the window thread.
    struct Question {
        std::string title;
        std::vector<std::string> entries;
        Answer answer;
    };

    // Requests for the window thread, guarded by the toolkit's lock.
    struct Pending {
        bool focusButton = false;
        bool timerChanged = false;
        unsigned timerMs = 0;
        bool cancel = false;
        bool ended = false;
        bool cutShort = false; // the write was cut short (writeCutShort)
        std::optional<Question> question;
    };

    // The last text line changed: the window thread lays the window out (moving and resizing a
    // shown window is its business), ahead of anything asked of it after this change.
    void layOutSoon() {
        Fl::awake([](void* data) { static_cast<FltkFrontEnd*>(data)->window_->layOut(); }, this);
    }

    // The percentage, with the phase of the write before it.
    void showPercent() {
        window_->percent.setText(phase_.empty() ? percentText_ : phase_ + " " + percentText_);
    }

    RgbImage loadPicture(int id) const {
        for (int candidate : {id, 1}) // a missing or unreadable picture falls back to bitmap 1
            if (std::optional<Bytes> bytes = resources_.bitmap(candidate))
                if (std::optional<RgbImage> image = decodeBmp(*bytes))
                    return withTopLeftTransparent(*image);
        return {};
    }

    static void showWidget(Fl_Widget& widget, bool visible) {
        if (visible)
            widget.show();
        else
            widget.hide();
    }

    TextBox* textBox(Control control) {
        switch (control) {
        case Control::productName:
            return &window_->productName;
        case Control::newFirmware:
            return &window_->newFirmware;
        case Control::currentFirmware:
            return &window_->currentFirmware;
        case Control::percentText:
            return &window_->percent;
        default:
            break;
        }
        const int line = static_cast<int>(control) - static_cast<int>(Control::firstTextLine);
        if (line >= 0 && line < textLineCount)
            return &window_->lines[static_cast<std::size_t>(line)];
        return nullptr;
    }

    Fl_Widget* widget(Control control) {
        switch (control) {
        case Control::button:
            return &window_->button;
        case Control::progressBar:
            return &window_->progress;
        case Control::picture:
            return &window_->picture;
        default:
            return textBox(control);
        }
    }

    // On the window thread, with the toolkit's lock held.
    void applyFocus() {
        if (!pending_.focusButton) return;
        pending_.focusButton = false;
        if (window_->button.visible()) window_->button.take_focus();
    }
    void applyPending() {
        if (pending_.timerChanged) {
            pending_.timerChanged = false;
            setTimerNow(pending_.timerMs);
        }
        applyFocus();
        if (pending_.cancel && input_) {
            pending_.cancel = false;
            input_->closeRequested();
        }
        // The connection dialog over the wizard, which waits behind it.
        if (pending_.question && !pending_.ended) {
            const Question question = std::move(*pending_.question);
            pending_.question.reset();
            question.answer(chooseConnection(question.title, question.entries, {}));
        }
    }

    void setTimerNow(unsigned periodMs) {
        Fl::remove_timeout(onTimer, this);
        timerSeconds_ = periodMs / 1000.0;
        if (periodMs > 0) Fl::add_timeout(timerSeconds_, onTimer, this);
    }

    static void onTimer(void* data) {
        auto* self = static_cast<FltkFrontEnd*>(data);
        Fl::repeat_timeout(self->timerSeconds_, onTimer, data);
        if (self->input_) self->input_->timerFired();
    }

    // The close box and Escape only ask; the window stays until the update sequence ends it.
    // While the instrument's flash is written, the person is asked first.
    static void onClose(Fl_Widget*, void* data) {
        auto* self = static_cast<FltkFrontEnd*>(data);
        if (!self->input_ || self->asking_) return;
        if (self->input_->writing()) {
            if (!self->stopConfirmed()) return;
            self->stopped_ = true;
        }
        if (self->input_) self->input_->closeRequested();
    }

    // "Yes" (its key: y) stops the update; "No" (the default: Enter), Escape or closing the
    // question goes on with it.
    bool stopConfirmed() {
        asking_ = true;
        const bool yes = confirmStop(*window_, "Stop the update?",
                                     [this] { return input_ && input_->writing(); });
        asking_ = false;
        return yes;
    }

    static void onButton(Fl_Widget*, void* data) {
        auto* self = static_cast<FltkFrontEnd*>(data);
        if (self->input_) self->input_->buttonPressed();
    }

    const Resources& resources_;
    const WindowNames names_;
    std::unique_ptr<WizardWindow> window_;
    Pending pending_;
    WizardInput* input_ = nullptr; // window thread only
    double timerSeconds_ = 0;      // window thread only
    bool asking_ = false;          // window thread only: the stop question is open
    bool stopped_ = false;         // window thread only: the person stopped the write
    std::string percentText_;      // under the toolkit's lock
    std::string phase_;            // under the toolkit's lock
    std::atomic<bool> created_{false};
};

} // namespace

std::unique_ptr<FrontEnd> makeFltkFrontEnd(const Resources& resources, const WindowNames& names) {
    if (!openFltkDisplay()) return nullptr;
    return std::make_unique<FltkFrontEnd>(resources, names);
}

std::unique_ptr<FrontEnd> makeWindowFrontEnd(const Resources& resources, const WindowNames& names) {
    return displayNamed() ? makeFltkFrontEnd(resources, names) : nullptr;
}

} // namespace fwup
