// The FLTK windows as the user sees them, under Xvfb: the wizard walked through the scenarios of
// tests/support/window_scenarios.h, read back from its widgets and its pixels (this file is the
// FLTK driver for them), and the connection dialog. A driver script plays the user: this program
// prints "await <action>" when it waits for one ("click X Y" in window coordinates, "key NAME",
// "choose N" in the connection list) and the script carries it out with xdotool. Checks print
// "check <name> ok" or "check <name> FAILED ..."; the exit code is 0 only when every check
// passed. Each step's screen goes to ARTIFACTS/<nn>-<step>.png.
//
//   gui_wizard_script wizard ARTIFACTS
//   gui_wizard_script pages ARTIFACTS    (every page of the product it is built with)
//   gui_wizard_script connection ARTIFACTS RESULT_EXPECTED [ENTRY...]
//
// Exit code 77: no display.

#include "app/front_end.h"
#include "app/startup.h"
#include "app/ui/fltk/fltk_front_end.h"
#include "app/ui/fltk/fltk_widgets.h"
#include "engine/wizard_input.h"
#include "platform/resources.h"
#include "support/window_scenarios.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fwup {
namespace {

// Both upper bounds on waiting: waitForBox gives up after this long and returns 0, so a dialog
// that never shows ends the wait instead of hanging the run.
constexpr auto patience = std::chrono::seconds(60);

using window_check::check;
using window_check::say;

// A pixel as read back, each channel 0..255; the defaulted equality lets checks compare a pixel
// against an exact expected colour.
struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// Formats a pixel as "(r,g,b)" for the detail text of a failed check; the largest value,
// "(255,255,255)", fits the buffer with room to spare.
std::string str(Rgb c) {
    char text[32];
    std::snprintf(text, sizeof text, "(%d,%d,%d)", c.r, c.g, c.b);
    return text;
}

// The window's pixels as read back from the display.
class Shot {
public:
    // The buffer holds three bytes per pixel in row order, so a 325x355 window takes 346125 bytes;
    // make_current first points fl_read_image at this window's own surface.
    explicit Shot(Fl_Window& window) : w_(window.w()), h_(window.h()), pixels_(w_ * h_ * 3) {
        window.make_current();
        fl_read_image(pixels_.data(), 0, 0, w_, h_);
        // The background is taken from the pixel at (3, 3), so every check that compares against
        // it assumes that corner holds no ink.
        background_ = at(3, 3);
    }
    Rgb at(int x, int y) const {
        // Row-major index: the pixel (x, y) starts at byte (y * width + x) * 3, in red, green,
        // blue order.
        const std::size_t i = (static_cast<std::size_t>(y) * w_ + x) * 3;
        return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
    }
    Rgb background() const { return background_; }

    // The columns of pixels that differ from the background in [x0, x1) x [y0, y1), or
    // {-1, -1} when there is none.
    std::pair<int, int> inkSpan(int x0, int y0, int x1, int y1) const {
        // Scans every row of the box and keeps the leftmost and rightmost differing column; ink at
        // x 40 on one row and x 90 on another gives {40, 90}.
        int first = -1, last = -1;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (!(at(x, y) == background_)) {
                    if (first < 0 || x < first) first = x;
                    if (x > last) last = x;
                }
        return {first, last};
    }
    // Stops at the first pixel in [x0, x1) x [y0, y1) that passes `test`, so an empty box answers
    // false.
    bool any(int x0, int y0, int x1, int y1, const std::function<bool(Rgb)>& test) const {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (test(at(x, y))) return true;
        return false;
    }

private:
    int w_, h_;
    std::vector<uchar> pixels_;
    Rgb background_;
};

// Centred within [x0, x1): the margins differ by at most two pixels.
void checkCentred(const std::string& name, const Shot& shot, int x0, int y0, int x1, int y1) {
    // With no ink the span is {-1, -1} and the check fails because `first` is negative.
    const auto [first, last] = shot.inkSpan(x0, y0, x1, y1);
    // The margins are measured inside the box: in 10..310 with ink from 100 to 218, left is 90 and
    // right is 309 - 218 = 91, a difference of 1, which passes.
    const int left = first - x0, right = x1 - 1 - last;
    check(name, first >= 0 && std::abs(left - right) <= 2,
          "ink " + std::to_string(first) + ".." + std::to_string(last));
}

// Strong blue with little red and green; anti-aliased edge pixels may miss these thresholds, which
// is why the callers use `any` over a strip rather than a single pixel.
bool isBlue(Rgb c) {
    return c.b > 200 && c.r < 60 && c.g < 60;
}
bool isRed(Rgb c) {
    return c.r > 200 && c.g < 60 && c.b < 60;
}

struct Geometry {
    int x, y, w, h;
};

// All four values must match exactly; the detail text prints what the widget actually has, as "x,y
// wxh".
void checkGeometry(const std::string& name, const Fl_Widget& widget, Geometry expected) {
    const Geometry got{widget.x(), widget.y(), widget.w(), widget.h()};
    check(name,
          got.x == expected.x && got.y == expected.y && got.w == expected.w && got.h == expected.h,
          std::to_string(got.x) + "," + std::to_string(got.y) + " " + std::to_string(got.w) + "x" +
              std::to_string(got.h));
}

// The window placement of both dialogs: centred, a third of the free height above.
void checkPlacement(Fl_Window& window, int width, int height) {
    // Screen 0's work area; on a 1920x1080 screen at 0,0 a 320x125 dialog is expected at x (1920 -
    // 320) / 2 = 800 and y (1080 - 125) / 3 = 318, integer division.
    int sx, sy, sw, sh;
    Fl::screen_xywh(sx, sy, sw, sh, 0);
    checkGeometry("window placement", window,
                  {sx + (sw - width) / 2, sy + (sh - height) / 3, width, height});
}

class Screenshots {
public:
    explicit Screenshots(std::string dir) : dir_(std::move(dir)) {}
    // The counter is incremented before formatting, so the first file is "01-step.png" and file
    // names sort in step order.
    void take(const std::string& step) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d-", ++count_);
        const std::string file = dir_ + "/" + name + step + ".png";
        // Grabs the whole root window, including any dialog over the wizard, and gives up after 20
        // seconds.
        const std::string command = "timeout 20 import -window root '" + file + "' 2>/dev/null";
        // A missing screenshot is only noted; it does not count as a failed check.
        if (std::system(command.c_str()) != 0) say("note: no screenshot " + file);
    }

private:
    std::string dir_;
    int count_ = 0;
};

// Runs `body` on the window thread and waits for it (at once when called there).
void onWindowThread(const std::function<void()>& body) {
    // Set only while a body runs on the window thread, so a nested call there runs directly
    // instead of queueing itself and waiting on its own thread forever.
    thread_local bool onWindow = false;
    if (onWindow) return body();
    struct Call {
        const std::function<void()>* body;
        std::promise<void> done;
    } call{&body, {}};
    std::future<void> done = call.done.get_future();
    // Fl::awake queues the function for the window thread's loop, which runs it at its next turn.
    Fl::awake(
        [](void* data) {
            auto* c = static_cast<Call*>(data);
            onWindow = true;
            (*c->body)();
            onWindow = false;
            c->done.set_value();
        },
        &call);
    done.wait();
}

// The wizard's steps as this toolkit alone can check them: its pixels and its widgets' places.
using OwnChecks = std::map<std::string, std::function<void(Fl_Window&, const Shot&)>>;

// `tall`: a page whose text reaches its sixth line, with the button, the bar and the lines
// below moved below it and the window grown by as much; it stays where it was placed.
void checkLayout(Fl_Window& window, bool tall) {
    // A six-line page pushes everything from the button down by 20 pixels, so the window becomes
    // 355 + 20 = 375 high, the figure windowHeightFor gives.
    const int down = tall ? 20 : 0;
    int sx, sy, sw, sh;
    Fl::screen_xywh(sx, sy, sw, sh, 0);
    checkGeometry("window placement", window,
                  {sx + (sw - 325) / 2, sy + (sh - 355) / 3, 325, 355 + down});
    check("caption", std::string(window.label() ? window.label() : "") ==
                         "LMR SWIFTPROBEnetline Updater V2.0");
    const std::vector<Geometry> table{
        {10, 10, 90, 15},          {110, 10, 200, 15},        {10, 30, 90, 15},
        {110, 30, 200, 15},        {10, 50, 90, 15},          {110, 50, 200, 15},
        {80, 80, 160, 120},        {10, 215, 300, 15},        {10, 230, 300, 15},
        {10, 245, 300, 15},        {10, 260, 300, 15},        {10, 275, 300, 15},
        {10, 290, 300, 15},        {80, 290 + down, 160, 23}, {10, 270 + down, 300, 20},
        {10, 290 + down, 300, 20}, {10, 318 + down, 300, 15}, // the notice line under the page
        {10, 333 + down, 300, 15}}; // what the program does while it waits
    // Compares child i with row i, stopping at whichever runs out first, so a window with fewer
    // children is checked only for those it has.
    for (int i = 0; i < window.children() && i < static_cast<int>(table.size()); ++i)
        checkGeometry("control " + std::to_string(i), *window.child(i), table[i]);
}

const OwnChecks wizardChecks{
    {"instructions",
     [](Fl_Window& window, const Shot& shot) {
         // The third argument true applies the 20-pixel shift for a six-line page.
         checkLayout(window, true); // its fourth step is its sixth line
         // The product line's right-hand box runs from x 110 to 310 and from y 10 to 25; any ink
         // there counts as the name being shown.
         const auto [first, last] = shot.inkSpan(110, 10, 310, 25);
         check("product name shown", first >= 110 && last > first);
         check("blue step lines", shot.any(10, 245, 310, 305, isBlue));
         // Only the first step line, y 245 to 260, is scanned; its ink must begin past x 20 but
         // before x 100.
         const auto [stepFirst, stepLast] = shot.inkSpan(10, 245, 310, 260);
         check("step line left after its tab", stepFirst > 20 && stepFirst < 100,
               std::to_string(stepFirst));
         checkCentred("title line centred", shot, 10, 215, 310, 230);
         // The 150x110 picture starts at 5, 5 in its box; its corners are key colour.
         check("picture background transparent",
               shot.at(85, 85) == shot.background() && shot.at(234, 194) == shot.background(),
               str(shot.at(85, 85)));
         // Any pixel of exact magenta inside the picture box fails this check.
         check("no key colour left", !shot.any(80, 80, 240, 200, [](Rgb c) {
             return c == Rgb{255, 0, 255};
         }));
         check("picture drawn",
               shot.any(80, 80, 240, 200, [&](Rgb c) { return !(c == shot.background()); }));
         say("check-icon");
     }},
    {"bootloader-start",
     [](Fl_Window&, const Shot& shot) {
         // The whole band of text lines, y 215 to 289, must match the background pixel for pixel.
         const auto [first, last] = shot.inkSpan(10, 215, 310, 289);
         check("text lines hidden", first < 0, std::to_string(first));
         checkCentred("button shown", shot, 10, 291, 310, 312);
     }},
    {"found",
     [](Fl_Window&, const Shot& shot) {
         check("blue centred line", shot.any(10, 230, 310, 245, isBlue));
         checkCentred("connection line centred", shot, 10, 230, 310, 245);
     }},
    {"confirm",
     [](Fl_Window&, const Shot& shot) {
         check("red warning", shot.any(10, 230, 310, 260, isRed));
         checkCentred("warning centred", shot, 10, 245, 310, 260);
     }},
    {"progress",
     [](Fl_Window&, const Shot& shot) {
         // The bar is filled to 49%, so on the 300-pixel bar starting at x 10 the point at 40% (x
         // 130) must be bar green and the point at 60% (x 190) must be trough grey.
         const Rgb bar{0x06, 0xB0, 0x25}, trough{0xE6, 0xE6, 0xE6};
         check("bar filled to 49%",
               shot.at(10 + 300 * 40 / 100, 300) == bar &&
                   shot.at(10 + 300 * 60 / 100, 300) == trough,
               str(shot.at(130, 300)) + " " + str(shot.at(190, 300)));
         checkCentred("percentage centred", shot, 10, 270, 310, 289);
     }},
    {"markup",
     [](Fl_Window&, const Shot& shot) {
         // The first line must start within three pixels of the box's left edge at x 10.
         const auto [leftFirst, leftLast] = shot.inkSpan(10, 215, 310, 230);
         check("left aligned", leftFirst >= 10 && leftFirst <= 13, std::to_string(leftFirst));
         const auto [rightFirst, rightLast] = shot.inkSpan(10, 230, 310, 245);
         // The second line must end within three pixels of its right edge at x 309 and start past
         // the middle, x 160.
         check("right aligned", rightLast >= 306 && rightLast <= 309 && rightFirst > 160,
               std::to_string(rightLast));
         checkCentred("bar centres", shot, 10, 245, 310, 260);
         // Strong green with little red and blue, anywhere on the line at y 275 to 290.
         check("green line", shot.any(10, 275, 310, 290,
                                      [](Rgb c) { return c.g > 200 && c.r < 60 && c.b < 60; }));
         // The 200x100 picture starts at x -20, y 10 inside the 160x120 box.
         const Rgb bg = shot.background();
         // The picture's pixel (x, y) has colour (x, 100, 100 + y); screen x 80 is picture x 20 (a
         // shift of -20) and screen y 95 is picture y 5 (top at 90), so (20, 100, 105) is
         // expected.
         check("large picture clipped left", shot.at(80, 95) == (Rgb{20, 100, 105}),
               str(shot.at(80, 95)));
         // Screen x 239 is the box's last column: picture x 239 - 80 + 20 = 179, giving (179, 100,
         // 105).
         check("large picture clipped right", shot.at(239, 95) == (Rgb{179, 100, 105}),
               str(shot.at(239, 95)));
         // The picture spans screen rows 90 to 189: row 90 is picture row 0 (blue 100), row 189 is
         // row 99 (blue 199), and rows 89 and 190 are background.
         check("large picture centred vertically",
               shot.at(120, 89) == bg && shot.at(120, 90) == (Rgb{60, 100, 100}) &&
                   shot.at(120, 189) == (Rgb{60, 100, 199}) && shot.at(120, 190) == bg,
               str(shot.at(120, 89)) + str(shot.at(120, 90)));
         // Columns 79 and 240 lie just outside the 160-pixel box, so the 20 pixels cut off at each
         // side must not spill past it.
         check("nothing drawn outside the picture",
               shot.at(79, 95) == bg && shot.at(240, 95) == bg);
     }},
    {"success",
     [](Fl_Window&, const Shot& shot) {
         checkCentred("success line centred", shot, 10, 230, 310, 245);
     }},
};

// Resolves an FLTK colour index to its RGB value and packs it as 0xRRGGBB, so (255, 0, 0) becomes
// 0xFF0000.
std::uint32_t rgbOf(Fl_Color color) {
    uchar r = 0, g = 0, b = 0;
    Fl::get_color(color, r, g, b);
    return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | b;
}

// The FLTK window read from its widgets (on the window thread) and its pixels. The wizard's
// children: 0..5 the product and firmware lines, 6 the picture, 7..12 the text lines, 13 the
// button, 14 the percentage, 15 the bar, 16 the notice, 17 what is waited for.
class FltkDriver final : public window_check::WizardDriver {
public:
    FltkDriver(Screenshots& shots, const OwnChecks& own) : shots_(shots), own_(own) {}

    // Runs on the scenario thread; every read of the window happens through onWindowThread, so the
    // window is inspected only from its own thread.
    void look(const std::string& step, const std::function<void()>& read) override {
        // One turn of the window's loop first: what it does between turns (the focus, the
        // timer) is done then.
        onWindowThread([] {});
        onWindowThread([&] {
            // The first window seen on the first look is kept as the wizard; later windows, such
            // as message boxes, are found by waitForBox instead.
            if (!wizard_) wizard_ = Fl::first_window();
            if (!wizard_) return check("window shown", false);
            // Waits until the window is mapped and drawn, then flushes pending drawing so the
            // pixels read next match the widgets.
            wizard_->wait_for_expose();
            Fl::flush();
            // The caller's `read` runs only when all 18 children exist, because the id mapping
            // below indexes children directly.
            const bool complete = wizard_->children() == 18;
            check(step + " controls", complete, std::to_string(wizard_->children()));
            if (complete) read();
            // The pixels are read after `read` and before the toolkit checks for the step, if any;
            // steps missing from `own_` only get a screenshot.
            const Shot shot(*wizard_);
            if (const auto checks = own_.find(step); checks != own_.end())
                checks->second(*wizard_, shot);
            shots_.take(step);
        });
        say("shown " + step);
    }

    window_check::ShownLine line(int index) override {
        const auto& box = static_cast<const TextBox&>(widget(104 + index));
        // Visibility, alignment, colour as 0xRRGGBB, and text, all read from the box itself.
        return {box.visible() != 0, box.textAlign(), rgbOf(box.textColor()), box.text()};
    }
    bool shows(int id) override { return widget(id).visible() != 0; }
    window_check::Rect rect(int id) override {
        const Fl_Widget& w = widget(id);
        return {w.x(), w.y(), w.w(), w.h()};
    }
    std::string text(int id) override {
        const auto* box = dynamic_cast<const TextBox*>(&widget(id));
        return box ? box->text() : std::string();
    }
    std::string buttonLabel() override {
        return window_check::shownLabel(widget(101).label() ? widget(101).label() : "");
    }
    bool buttonFocused() override { return Fl::focus() == &widget(101); }
    int progress() override {
        // Rounds the bar's float value to the nearest integer, so 48.6 gives 49.
        return static_cast<int>(static_cast<const Fl_Progress&>(widget(102)).value() + 0.5f);
    }
    bool windowShown() override { return wizard_->shown() != 0; }
    // This and windowHeight both return the window's h(), so the two agree for this toolkit.
    int clientHeight() override { return wizard_->h(); }
    int windowHeight() override { return wizard_->h(); }
    // Matches checkLayout: 355 normally, 375 when the text reaches a sixth line.
    int windowHeightFor(bool sixLines) override { return sixLines ? 375 : 355; }
    std::uint32_t defaultTextRgb() override { return rgbOf(widget(101).labelcolor()); }

    window_check::Box waitForBox() override {
        // Polls about every 50 ms for a shown window other than the wizard until `patience` runs
        // out, then returns 0.
        const auto until = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < until) {
            Fl_Window* box = nullptr;
            onWindowThread([&] {
                for (Fl_Window* w = Fl::first_window(); w && !box; w = Fl::next_window(w))
                    if (w != wizard_ && w->shown()) box = w;
            });
            // The window's address serves as the box handle; onBox compares against the same
            // conversion, so the handle is never dereferenced once the window is gone.
            if (box) return reinterpret_cast<window_check::Box>(box);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }
    std::string boxText(window_check::Box box) override {
        // One line per child: a TextBox gives its text and any other child with a label gives the
        // label; unlabelled children add nothing.
        std::string all;
        onBox(box, [&](Fl_Window& w) {
            for (int i = 0; i < w.children(); ++i) {
                const Fl_Widget& child = *w.child(i);
                if (const auto* text = dynamic_cast<const TextBox*>(&child))
                    all += text->text() + "\n";
                else if (child.label())
                    all += std::string(child.label()) + "\n";
            }
        });
        return all;
    }
    bool noFocused(window_check::Box box) override {
        // True only while the box is still shown and the focused widget's label is exactly "No".
        bool focused = false;
        onBox(box, [&](Fl_Window&) {
            focused =
                Fl::focus() && Fl::focus()->label() && std::string(Fl::focus()->label()) == "No";
        });
        return focused;
    }
    bool boxGone(window_check::Box box) override {
        // The body runs only if the box is among the shown windows, so `shown` stays false once it
        // has closed.
        bool shown = false;
        onBox(box, [&](Fl_Window&) { shown = true; });
        return !shown;
    }
    void answerYes(window_check::Box box) override {
        // Runs the callback of the first child labelled "Yes", as a press would; with no such
        // child nothing happens.
        onBox(box, [](Fl_Window& w) {
            for (int i = 0; i < w.children(); ++i)
                if (w.child(i)->label() && std::string(w.child(i)->label()) == "Yes")
                    return w.child(i)->do_callback();
        });
    }
    void closeBox(window_check::Box box) override {
        onBox(box, [](Fl_Window& w) { w.hide(); });
    }

private:
    Fl_Widget& widget(int id) {
        // Ids 104..109 map to children 7..12 and the case labels map other ids to fixed children;
        // any other id falls back to child 0.
        int index = id >= 104 && id <= 109 ? id - 104 + 7 : 0;
        switch (id) {
        case 100:
            index = 6;
            break;
        case 101:
            index = 13;
            break;
        case 102:
            index = 15;
            break;
        case 103:
            index = 14;
            break;
        case window_check::noticeLine:
            index = 16;
            break;
        case window_check::activityLine:
            index = 17;
            break;
        case 120:
            index = 1;
            break;
        case 121:
            index = 3;
            break;
        case 122:
            index = 5;
            break;
        default:
            break;
        }
        return *wizard_->child(index);
    }

    // Runs `body` on the window thread with `box` while it is one of the shown windows.
    void onBox(window_check::Box box, const std::function<void(Fl_Window&)>& body) {
        onWindowThread([&] {
            // The body runs only for a window matching the handle that is still shown; otherwise
            // onBox does nothing.
            for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
                if (reinterpret_cast<window_check::Box>(w) == box && w->shown()) return body(*w);
        });
    }

    Screenshots& shots_;
    const OwnChecks& own_;
    Fl_Window* wizard_ = nullptr; // the first window shown: the wizard
};

int runWizardWindow(const Resources& resources, const WindowNames& names, const OwnChecks& own,
                    const std::string& artifacts, bool pagesOnly) {
    std::unique_ptr<FrontEnd> frontEnd = makeFltkFrontEnd(resources, names);
    // No front end means no display; 77 is the exit code for that case.
    if (!frontEnd) return 77;
    // No driver: the presses cancel nothing.
    Application app(resources,
                    EngineSetup{.words = {}, .devices = makeDeviceDirectory(), .drivers = {}});
    WizardInput input(app.engine());
    Screenshots shots(artifacts);
    FltkDriver driver(shots, own);
    // The scenario runs on its own thread, while this thread runs the window loop in runWizard;
    // every window access from there goes through onWindowThread.
    std::thread update([&] {
        if (pagesOnly)
            window_check::runPagesScenario(driver, frontEnd->view(), resources);
        else
            window_check::runWizardScenario(driver, frontEnd->view(), resources, app.engine(),
                                            input);
    });
    frontEnd->runWizard(app.ownTitle(), input);
    // Joined only after the wizard's loop returns, so the scenario thread stays valid for any
    // calls the loop still makes.
    update.join();
    say("wizard ended");
    // Non-zero when any check printed FAILED.
    return window_check::exitCode();
}

int runPages(const std::string& artifacts) {
    // Uses the full product resources and no toolkit checks, so each page gets only the shared
    // checks and a screenshot.
    return runWizardWindow(productResources(),
                           WindowNames{.program = "gui-pages", .product = "Pages"}, {}, artifacts,
                           true);
}

// A 200x100 picture whose colour tells where a pixel came from: (x, 100, 100 + y).
std::vector<std::uint8_t> gradientBmp() {
    const int width = 200, height = 100, stride = width * 3;
    // A 14-byte file header plus a 40-byte info header make 54 bytes before the pixels; rows are
    // 600 bytes, already a multiple of 4, so no padding is needed.
    std::vector<std::uint8_t> file(54 + stride * height, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<std::uint32_t>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    // A negative height marks the rows as stored from the top down, so row y of the data is row y
    // of the picture.
    put32(22, static_cast<std::uint32_t>(-height)); // top-down
    // One colour plane and 24 bits per pixel, the remaining header fields left zero.
    file[26] = 1;
    file[28] = 24;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t at = 54 + static_cast<std::size_t>(y) * stride + x * 3;
            // The file stores pixels as blue, green, red, so the picture's (x, y) reads back as
            // (x, 100, 100 + y); 100 + y reaches at most 199 and x at most 199, both within a
            // byte.
            file[at] = static_cast<std::uint8_t>(100 + y);
            file[at + 1] = 100;
            file[at + 2] = static_cast<std::uint8_t>(x);
        }
    return file;
}

int runWizard(const std::string& artifacts) {
    const Resources& product = productResources();
    ResourceTable resources;
    // Copies from the product only the strings, bitmaps, icon and version values the script needs,
    // skipping any that the product lacks.
    for (int id = 400; id < 430; ++id)
        if (auto text = product.string(id)) resources.strings[id] = *text;
    for (int id : {1, 410, 411})
        if (auto bytes = product.bitmap(id)) resources.bitmaps[id] = *bytes;
    if (auto icon = product.icon(401)) resources.icons[401] = *icon;
    for (const char* name : {"ProductName", "ProductVersion"})
        if (auto value = product.versionValue(name)) resources.version[name] = *value;
    // The gradient is added as bitmap 900, the picture behind the "markup" checks.
    resources.bitmaps[900] = resources.keep(gradientBmp());

    return runWizardWindow(resources,
                           WindowNames{.program = "gui-wizard-script", .product = "Script"},
                           wizardChecks, artifacts, false);
}

// The connection dialog's children: 0 the label, 1 the list, 2 "Look again", 3 OK, 4 Cancel.
class FltkConnectionDriver final : public window_check::ConnectionDriver {
public:
    FltkConnectionDriver(Fl_Window& dialog, Screenshots& shots) : dialog_(dialog), shots_(shots) {}

    // Called on the dialog's own loop from the timeout in runConnection, so it reads the widgets
    // directly without onWindowThread.
    void look(const std::string& step, const std::function<void()>& read) override {
        checkPlacement(dialog_, 320, 125);
        check("dialog caption", std::string(dialog_.label() ? dialog_.label() : "") ==
                                    "LMR SWIFTPROBEnetline Updater V2.0");
        const bool complete = dialog_.children() == 5;
        check("dialog control count", complete);
        if (complete) {
            checkGeometry("label", *dialog_.child(0), {25, 25, 120, 15});
            checkGeometry("look again", *dialog_.child(2), {20, 65, 90, 23});
            checkGeometry("ok", *dialog_.child(3), {120, 65, 80, 23});
            checkGeometry("cancel", *dialog_.child(4), {210, 65, 90, 23});
            const Fl_Widget& list = *dialog_.child(1);
            // Only the list's x, y and width are checked; its height is left free.
            check("list position", list.x() == 170 && list.y() == 23 && list.w() == 120);
            read();
        }
        shots_.take(step);
    }

    bool listUsable() override { return dialog_.child(1)->active() != 0; }
    bool okUsable() override { return dialog_.child(3)->active() != 0; }
    bool cancelUsable() override { return dialog_.child(4)->active() != 0; }
    bool lookAgainShown() override { return dialog_.child(2)->visible() != 0; }
    std::vector<std::string> entries() override {
        std::vector<std::string> shown;
        const Fl_Menu_Item* items = list().menu();
        // Walks the menu until the terminating item with no text, or none at all when the list has
        // no menu.
        for (int i = 0; items && items[i].text; ++i) {
            // As the menu draws it: "&&" is an "&".
            std::string text;
            for (const char* c = items[i].text; *c; ++c)
                if (!(*c == '&' && c[1] == '&')) text += *c;
            shown.push_back(text);
        }
        return shown;
    }
    // The index of the chosen entry in the list.
    int selected() override { return list().value(); }
    bool okFocused() override { return Fl::focus() == dialog_.child(3); }

private:
    Fl_Choice& list() { return static_cast<Fl_Choice&>(*dialog_.child(1)); }

    Fl_Window& dialog_;
    Screenshots& shots_;
};

int runConnection(const std::string& artifacts, int expected, std::vector<std::string> entries) {
    std::unique_ptr<FrontEnd> frontEnd = makeFltkFrontEnd(
        productResources(), WindowNames{.program = "gui-wizard-script", .product = "Script"});
    if (!frontEnd) return 77;
    Screenshots shots(artifacts);
    struct Look {
        Screenshots* shots;
        const std::vector<std::string>* entries;
        int expected;
    } look{&shots, &entries, expected};
    // Runs inside the dialog's own loop, once it shows.
    Fl::add_timeout(
        0.0,
        [](void* data) {
            auto* l = static_cast<Look*>(data);
            // The dialog is taken to be the first window because this program opens no other.
            Fl_Window* dialog = Fl::first_window();
            if (!dialog) return check("dialog shown", false);
            dialog->wait_for_expose();
            Fl::flush();
            FltkConnectionDriver driver(*dialog, *l->shots);
            // All dialog checks run inside this one timeout, while the dialog's loop waits for it
            // to return.
            window_check::checkConnectionDialog(driver, *l->entries, l->expected);
        },
        &look);
    // The title is the product name plus " V2.0", or just " V2.0" without a name; "look again"
    // yields the same entries.
    const int index = frontEnd->chooseConnection(
        productResources().versionValue("ProductName").value_or("") + " V2.0", entries,
        [&entries] { return entries; });
    // Compares the returned index with RESULT_EXPECTED from the command line.
    window_check::checkConnectionResult(index, expected);
    return window_check::exitCode();
}

} // namespace
} // namespace fwup

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Each mode needs its artifacts directory, and "connection" also needs the expected result;
    // anything else prints the usage and returns 2.
    if (args.size() >= 2 && args[0] == "wizard") return fwup::runWizard(args[1]);
    if (args.size() >= 2 && args[0] == "pages") return fwup::runPages(args[1]);
    if (args.size() >= 3 && args[0] == "connection")
        return fwup::runConnection(args[1], std::atoi(args[2].c_str()),
                                   std::vector<std::string>(args.begin() + 3, args.end()));
    std::fprintf(stderr, "usage: gui_wizard_script wizard ARTIFACTS | connection ARTIFACTS "
                         "EXPECTED [ENTRY...]\n");
    return 2;
}
