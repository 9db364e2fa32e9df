// The wizard window's scenarios, the same for every toolkit: which pages show in which order,
// what the person does on each (a press, the close box, the stop question) and what each step
// must show (the page's text lines, the button and its label, the bar, the lines under the page,
// nothing covered, the boxes over the wizard). A toolkit's window check supplies only a
// WizardDriver: how it reads its controls, looks at its window, takes a screenshot and finds a
// box. The checks print the protocol tests/gui/run_gui.sh reads: "await ACTION" for an action of
// the user, "check NAME ok|FAILED ...".
#pragma once

#include "app/wizard_view.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fwup {

class Resources;
class UpdateEngine;
class WizardInput;

namespace window_check {

void say(const std::string& line);
void check(const std::string& name, bool ok, const std::string& detail = {});
// 0 when every check passed, else 1: the check program's exit code.
int exitCode();

// The lines under the page, by their ids: what the person should know, what is waited for.
inline constexpr int noticeLine = 110;
inline constexpr int activityLine = 111;

// A control's rectangle in the window's client coordinates.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};
std::string str(const Rect& r);

// What a button shows of its label in both toolkits: "&&" as one "&", a single "&" as nothing
// (it underlines the letter after it).
std::string shownLabel(std::string_view label);

// One of the six text lines as the window holds it; rgb is 0xRRGGBB.
struct ShownLine {
    bool visible = false;
    Align align = Align::center;
    std::uint32_t rgb = 0;
    std::string text;
};

// A box the wizard has open over it (the stop question, a message), as its toolkit names it.
using Box = std::uintptr_t;

// How one toolkit's window is read and played. The readers are called only inside `look`.
class WizardDriver {
public:
    virtual ~WizardDriver() = default;

    // Runs `read` once what was changed so far is on the screen, then this toolkit's own checks
    // of `step` (what only it can read: pixels, classes, styles), then takes its screenshot.
    virtual void look(const std::string& step, const std::function<void()>& read) = 0;

    virtual ShownLine line(int index) = 0;
    // Whether control `id` (a Control, noticeLine, activityLine) shows, where it lies, its text.
    virtual bool shows(int id) = 0;
    virtual Rect rect(int id) = 0;
    virtual std::string text(int id) = 0;
    virtual std::string buttonLabel() = 0;
    virtual bool buttonFocused() = 0;
    virtual int progress() = 0;
    virtual bool windowShown() = 0;
    virtual int clientHeight() = 0;
    // The window's height as the toolkit counts it, and what it must be for a page with or
    // without a sixth line.
    virtual int windowHeight() = 0;
    virtual int windowHeightFor(bool sixLines) = 0;
    // The colour of a line without a colour of its own: the button's text colour.
    virtual std::uint32_t defaultTextRgb() = 0;

    // The box open over the wizard once it shows (0: none within the bound), its texts joined
    // by line breaks, whether "No" holds the focus, whether it has gone; answering it.
    virtual Box waitForBox() = 0;
    virtual std::string boxText(Box box) = 0;
    virtual bool noFocused(Box box) = 0;
    virtual bool boxGone(Box box) = 0;
    virtual void answerYes(Box box) = 0;
    virtual void closeBox(Box box) = 0;
};

// The wizard window walked through its pages the way the update sequence does, with a press,
// the close box or the stop question on the way. Starts once the window exists and ends it.
void runWizardScenario(WizardDriver& driver, WizardView& view, const Resources& resources,
                       UpdateEngine& engine, WizardInput& input);

// Every page of the product the program is built with as the wizard shows it, the updating page
// also with its bar, the notice and what is waited for under the page: no text line under a
// button or a bar that shows with it, the lines under the page under neither and inside the
// window, which grows only for a page whose text reaches its sixth line. Ends the window.
void runPagesScenario(WizardDriver& driver, WizardView& view, const Resources& resources);

// The connection dialog as one toolkit reads it; the readers are called only inside `look`.
class ConnectionDriver {
public:
    virtual ~ConnectionDriver() = default;

    // Runs `read`, then this toolkit's own checks of the dialog (its placement and controls),
    // then takes the screenshot `step`.
    virtual void look(const std::string& step, const std::function<void()>& read) = 0;

    virtual bool listUsable() = 0;
    virtual bool okUsable() = 0;
    virtual bool cancelUsable() = 0;
    virtual bool lookAgainShown() = 0;
    // The entries as the list shows them, in its order; the one selected (-1: none).
    virtual std::vector<std::string> entries() = 0;
    virtual int selected() = 0;
    virtual bool okFocused() = 0;
};

// The connection dialog over `entries`: the list and OK usable only with entries, Cancel and
// "Look again" always, the entries in their order, the first selected and OK in the focus; then
// the user's choice: entry `expected`, or Escape where it is negative.
void checkConnectionDialog(ConnectionDriver& driver, const std::vector<std::string>& entries,
                           int expected);
// What the dialog answered.
void checkConnectionResult(int index, int expected);

} // namespace window_check
} // namespace fwup
