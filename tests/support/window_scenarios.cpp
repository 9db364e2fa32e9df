/*
 * Drives the wizard window through scripted scenarios, printing one line per check and counting
 * failures for the exit code. runWizardScenario walks wizardSteps in order: each step's show
 * changes the view or pages, checkShown compares what the driver reads with the step's Must, and
 * the step's Then must see a press, a timer press or a closed run before the next step starts.
 * Steps build on each other's state, and a failed wait ends the dialog at once. runPagesScenario
 * checks only the layout of a range of pages, and the connection helpers check a list dialog and
 * the index it returned. Printed "await" lines name the input a step expects next.
 */
#include "window_scenarios.h"

#include "app/page_markup.h"
#include "app/wizard_pages.h"
#include "engine/update_engine.h"
#include "engine/wizard_input.h"
#include "platform/resources.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace fwup::window_check {

namespace {

// Serializes say, so lines printed from different threads never interleave.
std::mutex printMutex;
// Raised by check from any thread; exitCode turns any nonzero count into 1.
std::atomic<int> failures{0};

// How long anything of the window may take on a loaded machine.
constexpr auto patience = std::chrono::seconds(60);

// Polls every 5 ms until `done` holds or `patience` has passed. A condition that already holds
// returns true before the deadline is looked at.
bool waitUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The driver's shows, rect and text take controls by this integer value.
constexpr int id(Control control) {
    return static_cast<int>(control);
}

// Half-open rectangles: two that only touch do not overlap. For example, a = {0,0,10,10} and b =
// {0,10,10,10} give b.y < a.y + a.h as 10 < 10, which is false.
bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Any alignment other than left or right prints as centre, the same default that LineMust uses.
const char* alignName(Align align) {
    switch (align) {
    case Align::left:
        return "left";
    case Align::right:
        return "right";
    default:
        return "centre";
    }
}

// Failure detail for a line. A visible left line with rgb 0x0000FF and text x gives: shown left
// #0000FF "x".
std::string describe(const ShownLine& line) {
    char rgb[16];
    std::snprintf(rgb, sizeof rgb, "#%06X", static_cast<unsigned>(line.rgb));
    return std::string(line.visible ? "shown " : "hidden ") + alignName(line.align) + " " + rgb +
           " \"" + line.text + "\"";
}

// One text line a step must show, or `hidden`.
struct LineMust {
    // Zero-based; checks print it one-based.
    int index;
    bool visible = true;
    Align align = Align::center;
    std::optional<std::uint32_t> rgb = {}; // none: the button's text colour
    std::string text = {};
};

// For such a line checkShown tests only visibility; align, colour and text are skipped.
LineMust hidden(int index) {
    return {.index = index, .visible = false};
}

// What a step must show; what is not given is not looked at.
struct Must {
    std::vector<std::pair<int, std::string>> texts = {}; // productName and the like
    std::vector<LineMust> lines = {};
    std::optional<std::string> button = {}; // its label; "" hidden
    // Checked only when true; false does not require the focus elsewhere.
    bool buttonFocused = false;
    // The exact y of the button rectangle; in these steps it is 290 with five lines and 310 when a
    // sixth line pushes the button down.
    std::optional<int> buttonTop = {};
    std::optional<int> bar = {};             // filled so far; -1 hidden
    std::optional<std::string> percent = {}; // "" hidden
    std::optional<std::string> notice = {};
    std::optional<std::string> activity = {};
    std::optional<bool> sixLines = {}; // nothing covered, and the window as tall as that asks
};

// What the person does once a step shows.
enum class Then {
    // The next step follows at once, with no input awaited.
    nothing,
    press,         // `action` ("key Return", "click X Y") presses the button
    timer,         // the wizard's timer presses it
    close,         // the close box (Escape) closes the run; the window stays
    cancelCommand, // the sequence's own ending: the cancel command closes the run
};

// `show` changes the window, `must` is checked after it, and `then` with `action` says what has to
// happen before the next step.
struct Step {
    std::string name;
    std::function<void(WizardView&, WizardPages&)> show;
    Must must;
    Then then = Then::nothing;
    std::string action = {};
};

// Plain 0xRRGGBB values, compared exactly with ShownLine.rgb.
constexpr std::uint32_t blue = 0x0000FF, red = 0xFF0000, green = 0x00FF00;
// Shared by the notice step's setter and its Must, so the two cannot differ.
const std::string notice = "The instrument holds no firmware; the update installs it.";

// The wizard's scenario: the pages of the SWIFTPROBE's string table in the order of an update,
// a failure among them, the updating page with its bar and a sixth line, a page of markup's edge
// cases, each with what the person does there.
std::vector<Step> wizardSteps() {
    // Each show changes only what differs from the step before. For example, progress leaves the
    // bar at 49, and sixth-line-bar and activity still expect 49, so reordering or dropping a step
    // changes what later steps see.
    return {
        {"start", [](WizardView&, WizardPages&) {}, {.button = "", .bar = -1, .percent = ""}},
        {"notice",
         [](WizardView& view, WizardPages&) { view.setNotice(notice); },
         {.notice = notice}},
        {"instructions",
         [](WizardView& view, WizardPages& pages) {
             // Clears the notice the previous step set; this step's Must expects it empty.
             view.setNotice("");
             view.setText(Control::productName, "SWIFTPROBEnetline");
             view.setText(Control::newFirmware, "V2.0.13");
             view.setText(Control::currentFirmware, "-");
             pages.setPicture(410);
             pages.showPage(412);
         },
         {.texts = {{id(Control::productName), "SWIFTPROBEnetline"},
                    {id(Control::newFirmware), "V2.0.13"},
                    {id(Control::currentFirmware), "-"}},
          .lines = {{.index = 0, .text = "Please follow these instructions!"},
                    hidden(1),
                    {.index = 2,
                     .align = Align::left,
                     .rgb = blue,
                     .text = "\t1) Disconnect DC-Power-cable if connected."},
                    {.index = 5,
                     .align = Align::left,
                     .rgb = blue,
                     .text = "\t4) Connect DC-Power-cable."}},
          .button = "",
          .notice = "",
          .sixLines = true},
         Then::timer},
        // Bootloader start: only the button, no text; the close box only asks.
        {"bootloader-start",
         [](WizardView& view, WizardPages& pages) {
             // The instructions step set the timer to 200 for its press; this sets it back to 0
             // before the next page shows.
             view.setTimer(0);
             pages.showPage(413);
         },
         {.lines = {hidden(0), hidden(1), hidden(2), hidden(3), hidden(4), hidden(5)},
          .button = "Cancel",
          .buttonFocused = true,
          .sixLines = false},
         Then::close,
         "key Escape"},
        {"found",
         [](WizardView& view, WizardPages& pages) {
             view.setText(Control::currentFirmware, "V2.0.12");
             // The click at 160 301 assumes the button top at 290 that this Must checks. The
             // markup step's click at 160 321 pairs with 310 in the same way, so moving the button
             // breaks both clicks.
             pages.showPage(414);
         },
         {.texts = {{id(Control::currentFirmware), "V2.0.12"}},
          .lines =
              {hidden(0),
               {.index = 1, .rgb = blue, .text = "Connection to SWIFTPROBEnetline established."}},
          .button = "OK",
          .buttonFocused = true,
          .buttonTop = 290},
         Then::press,
         "click 160 301"},
        {"confirm",
         [](WizardView&, WizardPages& pages) { pages.showPage(416); },
         {.lines = {{.index = 1, .rgb = red, .text = "The following firmware update"},
                    {.index = 2, .rgb = red, .text = "is an irreversible procedure!"}},
          .button = "Start update",
          .buttonFocused = true},
         Then::press,
         "key Return"},
        {"failure",
         [](WizardView&, WizardPages& pages) { pages.showPage(419); },
         {.lines = {{.index = 1, .rgb = red, .text = "Communication error occured."},
                    {.index = 2, .rgb = red, .text = "Update did not succeed."}},
          .button = "OK",
          .buttonFocused = true},
         Then::press,
         "key Return"},
        // Updating: the bar and the percentage, the phase beside it, replace the button.
        {"progress",
         [](WizardView& view, WizardPages& pages) {
             pages.setPicture(411);
             pages.showPage(417);
             // The button is hidden before the bar is shown, because the bar takes its place.
             view.setVisible(Control::button, false);
             view.setProgress(0);
             view.setText(Control::percentText, "0%");
             view.setVisible(Control::progressBar, true);
             view.setVisible(Control::percentText, true);
             // Goes through 8 and then 49, so the values set last are the ones the Must checks.
             for (int percent : {8, 49}) {
                 view.setProgress(percent);
                 view.setText(Control::percentText, std::to_string(percent) + "%");
             }
             // The phase is expected in front of the percent text: the Must reads "Programming
             // 49%" from percentText, although the text set was "49%".
             view.setPhase("Programming");
         },
         {.lines = {{.index = 1, .text = "Updating firmware. Please wait ..."}},
          .button = "",
          .bar = 49,
          .percent = "Programming 49%",
          .sixLines = false}},
        // A sixth line: the button and the bar move below it, the window grows.
        {"sixth-line-bar",
         [](WizardView& view, WizardPages&) {
             // Fills the last line with the default colour while the progress page is up. The bar
             // keeps 49, and sixLines true asks for the taller window.
             view.setTextLine(
                 textLineCount - 1,
                 PageLine{.align = Align::center, .rgb = std::nullopt, .text = "3) Press Next."},
                 true);
         },
         {.lines = {{.index = 5, .text = "3) Press Next."}}, .bar = 49, .sixLines = true}},
        {"sixth-line-button",
         [](WizardView& view, WizardPages&) {
             // Swaps the bar for the button while the sixth line still shows, so the button must
             // sit at the lower place, 310.
             view.setVisible(Control::progressBar, false);
             view.setVisible(Control::button, true);
         },
         {.button = "Cancel", .buttonTop = 310, .bar = -1, .sixLines = true}},
        {"sixth-line-gone",
         [](WizardView& view, WizardPages&) { view.setTextLineVisible(textLineCount - 1, false); },
         {.lines = {hidden(5)}, .button = "Cancel", .buttonTop = 290, .sixLines = false}},
        {"activity",
         [](WizardView& view, WizardPages&) {
             // The bar returns with the value 49 from the progress step, since setProgress was not
             // called since then.
             view.setVisible(Control::button, false);
             view.setVisible(Control::progressBar, true);
             view.setActivity("Looking for COM5 (3 s)");
         },
         {.bar = 49, .activity = "Looking for COM5 (3 s)", .sixLines = false}},
        // Markup's edge cases on a page of our own, which reaches the sixth line: the button is
        // below it. Picture 900 is the toolkit's own (none: the fallback picture).
        {"markup",
         [](WizardView& view, WizardPages& pages) {
             // Clears the activity and phase left by earlier steps, so that this page's Must finds
             // them empty.
             view.setActivity("");
             view.setPhase("");
             view.setVisible(Control::progressBar, false);
             view.setVisible(Control::percentText, false);
             // By the Must, the first line becomes the button label as written. The markers '<',
             // '>' and '|' set the alignment and are dropped, '@' stays in the text, and '#' with
             // six hex digits sets the colour. Nothing after "six" is checked.
             pages.showPage(std::string_view("OK & on\n<Left\n>Right\n|Centre\n@Symbol & mark\n"
                                             "#00FF00Green\nsix\nseven"));
             view.setPicture(900);
         },
         {.lines = {{.index = 0, .align = Align::left, .text = "Left"},
                    {.index = 1, .align = Align::right, .text = "Right"},
                    {.index = 2, .text = "Centre"},
                    {.index = 3, .text = "@Symbol & mark"},
                    {.index = 4, .rgb = green, .text = "Green"},
                    {.index = 5, .text = "six"}},
          .button = "OK & on",
          .buttonTop = 310,
          .bar = -1,
          .percent = "",
          .activity = "",
          .sixLines = true},
         Then::press,
         "click 160 321"},
        {"success",
         [](WizardView&, WizardPages& pages) {
             // Brings the picture back after the progress and markup steps changed it.
             pages.setPicture(410);
             pages.showPage(418);
         },
         {.lines = {{.index = 1, .text = "Update successful"}},
          .button = "Finish",
          .buttonFocused = true,
          .sixLines = false},
         Then::press,
         "click 160 301"},
        // The sequence's own ending: the cancel command, as the close box would give it.
        {"cancel-command",
         [](WizardView& view, WizardPages&) { view.postCancel(); },
         {},
         Then::cancelCommand},
    };
}

// Checks layout only. Shown text lines are tested against the button and the bar. The notice and
// activity lines are tested against both and against the client area's bottom, whether or not
// either is shown. The window height must be exactly what windowHeightFor gives for `sixLines`.
void checkNothingCovered(WizardDriver& driver, const std::string& step, bool sixLines) {
    const int button = id(Control::button), bar = id(Control::progressBar);
    for (int line = 0; line < textLineCount; ++line) {
        // Text-line controls are consecutive ids starting at firstTextLine.
        const int at = id(Control::firstTextLine) + line;
        // A hidden line may overlap anything.
        if (!driver.shows(at)) continue;
        const std::string which = step + " line " + std::to_string(line + 1);
        check(which + " not under the button",
              !(driver.shows(button) && overlaps(driver.rect(at), driver.rect(button))));
        check(which + " not under the bar",
              !(driver.shows(bar) && overlaps(driver.rect(at), driver.rect(bar))));
    }
    // These are named in the check by their control id, not by a line number.
    for (int below : {noticeLine, activityLine}) {
        const Rect r = driver.rect(below);
        check(step + " line " + std::to_string(below) + " below the page free",
              !overlaps(r, driver.rect(button)) && !overlaps(r, driver.rect(bar)) &&
                  r.y + r.h <= driver.clientHeight(),
              str(r) + " in a height of " + std::to_string(driver.clientHeight()));
    }
    // Exact equality, so a window one pixel off for its line count fails.
    check(step + " window height", driver.windowHeight() == driver.windowHeightFor(sixLines),
          std::to_string(driver.windowHeight()));
}

// Each Must field is checked only when set. An empty string or -1 requires the control hidden; any
// other value also requires it shown.
void checkShown(WizardDriver& driver, const std::string& step, const Must& must) {
    for (const auto& [control, text] : must.texts)
        check(step + " text of " + std::to_string(control), driver.text(control) == text,
              driver.text(control));
    for (const LineMust& want : must.lines) {
        const ShownLine got = driver.line(want.index);
        const std::string name = step + " line " + std::to_string(want.index + 1);
        if (!want.visible) {
            check(name + " hidden", !got.visible, describe(got));
            continue;
        }
        // A line with no rgb must carry the driver's default text colour, so a coloured line where
        // none is expected fails.
        check(name + " \"" + want.text + "\" " + alignName(want.align),
              got.visible && got.align == want.align &&
                  got.rgb == want.rgb.value_or(driver.defaultTextRgb()) && got.text == want.text,
              describe(got));
    }
    const int button = id(Control::button);
    if (must.button && must.button->empty()) check(step + " no button", !driver.shows(button));
    if (must.button && !must.button->empty())
        check(step + " button \"" + *must.button + "\"",
              driver.shows(button) && driver.buttonLabel() == *must.button, driver.buttonLabel());
    if (must.buttonFocused) check(step + " focus on the button", driver.buttonFocused());
    if (must.buttonTop)
        check(step + " button at " + std::to_string(*must.buttonTop),
              driver.rect(button).y == *must.buttonTop, str(driver.rect(button)));
    if (must.bar && *must.bar < 0) check(step + " no bar", !driver.shows(id(Control::progressBar)));
    if (must.bar && *must.bar >= 0)
        check(step + " bar at " + std::to_string(*must.bar),
              driver.shows(id(Control::progressBar)) && driver.progress() == *must.bar,
              std::to_string(driver.progress()));
    if (must.percent && must.percent->empty())
        check(step + " no percentage", !driver.shows(id(Control::percentText)));
    if (must.percent && !must.percent->empty())
        check(step + " percentage \"" + *must.percent + "\"",
              driver.shows(id(Control::percentText)) &&
                  driver.text(id(Control::percentText)) == *must.percent,
              driver.text(id(Control::percentText)));
    if (must.notice)
        check(step + " notice \"" + *must.notice + "\"", driver.text(noticeLine) == *must.notice,
              driver.text(noticeLine));
    if (must.activity)
        check(step + " waited for \"" + *must.activity + "\"",
              driver.text(activityLine) == *must.activity, driver.text(activityLine));
    // Setting sixLines also turns on the layout checks; false still runs them, expecting the
    // five-line height.
    if (must.sixLines) checkNothingCovered(driver, step, *must.sixLines);
}

// Asks for `action` (none: the timer presses) and waits for the press.
bool awaitPress(WizardInput& input, const std::string& step, const std::string& action) {
    // Clears any earlier press first, so only a press after this point counts.
    input.clearPress();
    // With no action nothing is printed, and the timer is expected to press.
    if (!action.empty()) say("await " + action);
    const bool pressed = waitUntil([&] { return input.pressed(); });
    check(step + " pressed by " + (action.empty() ? "the timer" : action), pressed);
    return pressed;
}

// The run closed (by the close box or the cancel command), open again for what follows, as a
// new run would be.
bool awaitClosed(UpdateEngine& engine, const std::string& step) {
    const bool closed = waitUntil([&] { return engine.closed(); });
    check(step + " closes the run", closed);
    // Done even when the wait timed out, so the exchange is left open either way for the steps
    // that follow.
    engine.exchange().endClosing();
    engine.exchange().reopen();
    return closed;
}

// Closing while the flash is written asks first, "No" in the focus. The question goes by itself
// when the write ends; a "Yes" stops, and the window says so in a box before it closes.
void stopQuestion(WizardDriver& driver, WizardView& view, WizardInput& input) {
    // Clears earlier presses, so that a "Yes" shows up as a fresh press.
    input.clearPress();
    input.setWriting(true);
    say("await key Escape");
    // A result of 0 means no box appeared; the remaining checks still run and report.
    Box question = driver.waitForBox();
    check("stop question asked", question != 0);
    if (question) {
        driver.look("stop-question", [&] {
            const std::string text = driver.boxText(question);
            check("stop question says why", text.find("Stop the update?") != std::string::npos,
                  text);
            check("\"No\" is the default", driver.noFocused(question));
        });
        input.setWriting(false); // the write ends while it is open
        check("question gone once the write ended",
              waitUntil([&] { return driver.boxGone(question); }));
    }
    // No press here means the question going away was not taken as a "Yes".
    check("the run goes on", !input.pressed());

    input.setWriting(true);
    say("await key Escape");
    question = driver.waitForBox();
    check("stop question asked again", question != 0);
    if (question) driver.answerYes(question);
    check("\"Yes\" stops", waitUntil([&] { return input.pressed(); }));
    // Tells the view that the write ended early and the dialog ends; the box that follows must
    // mention the lost firmware.
    view.writeCutShort();
    view.endDialog();
    const Box box = driver.waitForBox();
    check("box after the stop", box != 0);
    // Without a box there is nothing to look at or close.
    if (!box) return;
    driver.look("stopped", [&] {
        const std::string text = driver.boxText(box);
        check("box says the firmware is gone",
              text.find("holds no working firmware") != std::string::npos, text);
    });
    driver.closeBox(box);
}

} // namespace

// Prints one whole line under the mutex and flushes it at once, so the output follows the checks
// as they happen.
void say(const std::string& line) {
    std::lock_guard lock(printMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Every check prints a line, passed or not; the detail appears only on failure. For example,
// check("x", false, "y") prints "check x FAILED y".
void check(const std::string& name, bool ok, const std::string& detail) {
    if (!ok) ++failures;
    say("check " + name + (ok ? " ok" : " FAILED " + detail));
}

int exitCode() {
    return failures.load() == 0 ? 0 : 1;
}

// For example, {1,2,3,4} gives "1,2 3x4".
std::string str(const Rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
           std::to_string(r.h);
}

// Drops each '&' and keeps the character after it. "a&&b" gives "a&b", "ab&" gives "ab", and "OK &
// on" gives "OK  on" with two spaces.
std::string shownLabel(std::string_view label) {
    std::string shown;
    for (std::size_t i = 0; i < label.size(); ++i) {
        // The increment steps past the '&'; at the label's end nothing follows it, so the loop
        // stops.
        if (label[i] == '&' && ++i == label.size()) break;
        shown += label[i];
    }
    return shown;
}

// Waits for the window, then for each step shows, checks and acts. The cancel-command step, which
// has an empty Must, is not checked. A failed wait ends the dialog, so later steps never run
// against a window that did not follow, and stopQuestion runs only when every wait succeeded.
void runWizardScenario(WizardDriver& driver, WizardView& view, const Resources& resources,
                       UpdateEngine& engine, WizardInput& input) {
    if (!waitUntil([&] { return view.isCreated(); })) {
        check("window created", false, "timed out");
        return view.endDialog();
    }
    // Built only once the window exists; it lives for all the steps.
    WizardPages pages(view, resources);
    for (const Step& step : wizardSteps()) {
        step.show(view, pages);
        if (step.then != Then::cancelCommand)
            driver.look(step.name, [&] { checkShown(driver, step.name, step.must); });
        bool went = true;
        switch (step.then) {
        case Then::nothing:
            break;
        case Then::press:
            went = awaitPress(input, step.name, step.action);
            break;
        case Then::timer:
            // Sets the timer to 200 so the wizard presses by itself; awaitPress gets no action and
            // so prints no await line.
            view.setTimer(200);
            went = awaitPress(input, step.name, "");
            break;
        case Then::close:
            // Clears the press first, as awaitPress does.
            input.clearPress();
            say("await " + step.action);
            went = awaitClosed(engine, step.name);
            // Closing ends the run only; the window must still be shown afterwards.
            driver.look(step.name + "-closed", [&] {
                check(step.name + " window stays after close", driver.windowShown());
            });
            break;
        case Then::cancelCommand:
            went = awaitClosed(engine, step.name);
            break;
        }
        // Ending the dialog stops the scenario, so no further await lines are printed.
        if (!went) return view.endDialog();
    }
    stopQuestion(driver, view, input);
}

// Sets a notice and an activity line once, then shows each page from 412 to 423 that showPage
// accepts. It checks only that nothing is covered and that the window height fits the page's line
// count.
void runPagesScenario(WizardDriver& driver, WizardView& view, const Resources& resources) {
    if (!waitUntil([&] { return view.isCreated(); })) {
        check("window created", false, "timed out");
        return view.endDialog();
    }
    WizardPages pages(view, resources);
    view.setNotice("A notice under the page");
    view.setActivity("Looking for the instrument (3 s)");
    const auto look = [&](const std::string& step, bool sixLines) {
        driver.look(step, [&] { checkNothingCovered(driver, step, sixLines); });
    };
    for (int page = 412; page <= 423; ++page) {
        // A nonzero result skips the page without any check.
        if (pages.showPage(page) != 0) continue;
        const auto parts = splitPage(resources.string(page).value_or(""));
        // A page asks for the taller window when its last line, once split and parsed, has text. A
        // page with no string, or one that does not split, counts as five lines.
        const bool sixLines =
            parts && !parsePageLine(splitPageLines(parts->text)[textLineCount - 1]).text.empty();
        look("page-" + std::to_string(page), sixLines);
        if (page == 417) { // as the update shows it: the bar where the button was
            view.setVisible(Control::button, false);
            view.setVisible(Control::progressBar, true);
            view.setVisible(Control::percentText, true);
            view.setProgress(37);
            view.setText(Control::percentText, "37%");
            view.setPhase("Programming");
            look("page-417-progress", sixLines);
            // Hides the bar and clears the phase again, so they do not carry over to the next
            // page.
            view.setVisible(Control::progressBar, false);
            view.setVisible(Control::percentText, false);
            view.setPhase("");
        }
    }
    // Ends the dialog only after every page has been looked at.
    view.endDialog();
}

// `expected` below 0 asks for Escape; otherwise it is the index to choose. An empty `entries`
// names the step "connection-empty" and skips the selection and focus checks.
void checkConnectionDialog(ConnectionDriver& driver, const std::vector<std::string>& entries,
                           int expected) {
    const bool empty = entries.empty();
    const std::string step = empty ? "connection-empty" : "connection";
    driver.look(step, [&] {
        // The `!= empty` comparison covers both cases: with entries both controls must be usable,
        // and without entries neither may be.
        check("list and OK usable only with entries",
              driver.listUsable() != empty && driver.okUsable() != empty);
        check("cancel and look again always usable",
              driver.cancelUsable() && driver.lookAgainShown());
        std::string shown;
        for (const std::string& entry : driver.entries())
            shown += "\"" + entry + "\" ";
        check("entries in table order", driver.entries() == entries, shown);
        if (!empty) {
            check("first entry preselected", driver.selected() == 0,
                  std::to_string(driver.selected()));
            check("focus on OK", driver.okFocused());
        }
    });
    // Printed after the look, so the choice is asked for only once the checks have run.
    say("shown " + step);
    say(expected >= 0 ? "await choose " + std::to_string(expected) : "await key Escape");
}

// Prints the index that came back, then checks it against the one asked for.
void checkConnectionResult(int index, int expected) {
    say("connection " + std::to_string(index));
    check("connection result", index == expected, std::to_string(index));
}

} // namespace fwup::window_check
