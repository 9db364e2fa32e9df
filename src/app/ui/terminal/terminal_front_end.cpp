#include "app/ui/terminal/terminal_front_end.h"

#include "app/ui/terminal/json_line.h"
#include "engine/auto_presser.h"
#include "engine/close_requests.h"
#include "engine/run_result.h"
#include "engine/wizard_input.h"
#include "platform/text.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace fwup::terminal {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A page is drawn once the update thread has been quiet this long (showing a page takes a burst
// of calls), or at the latest this long after its first change (the progress bar changes all
// the time).
constexpr milliseconds settleTime{30};
constexpr milliseconds longestDelay{250};
// How often the loop looks at the sequence when nothing else wakes it.
constexpr milliseconds lookInterval{100};

bool isLineIndex(int index) {
    return index >= 0 && index < textLineCount;
}

// The choice typed for a numbered list of `count`: Enter alone takes the first entry, as the
// dialog's preselection does. -1 when it names no entry.
int parseChoice(std::string_view text, std::size_t count) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (text.empty()) return 0;
    if (text.size() > 3) return -1;
    std::size_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        number = number * 10 + static_cast<std::size_t>(c - '0');
    }
    return number >= 1 && number <= count ? static_cast<int>(number - 1) : -1;
}

bool isQuit(std::string_view line) {
    while (!line.empty() && line.back() == ' ')
        line.remove_suffix(1);
    return equalsIgnoreCase(line, "q");
}

} // namespace

// ---- the view ------------------------------------------------------------------------------

template <class Change> void TerminalView::change(Change&& apply) {
    {
        std::lock_guard lock(mutex_);
        apply(state_);
        ++state_.serial;
    }
    io_.wake();
}

void TerminalView::setTextLine(int index, const PageLine& line, bool visible) {
    if (!isLineIndex(index)) return;
    change([&](State& s) {
        s.page.lines[static_cast<std::size_t>(index)] = line;
        s.page.visible[static_cast<std::size_t>(index)] = visible;
    });
}

void TerminalView::setTextLineVisible(int index, bool visible) {
    if (!isLineIndex(index)) return;
    change([&](State& s) { s.page.visible[static_cast<std::size_t>(index)] = visible; });
}

void TerminalView::setButtonLabel(const std::string& label) {
    change([&](State& s) { s.page.buttonLabel = label; });
}

void TerminalView::focusButton() {
    change([](State&) {});
}

void TerminalView::setPicture(int) {
    // A terminal shows no pictures; the change still counts, so nothing is pressed on the
    // strength of the page before it.
    change([](State&) {});
}

void TerminalView::setText(Control control, const std::string& text) {
    change([&](State& s) {
        switch (control) {
        case Control::productName:
            s.header.productName = text;
            break;
        case Control::newFirmware:
            s.header.newFirmware = text;
            break;
        case Control::currentFirmware:
            s.header.currentFirmware = text;
            break;
        case Control::percentText:
            s.percentText = text;
            break;
        default:
            break;
        }
    });
}

void TerminalView::setVisible(Control control, bool visible) {
    change([&](State& s) {
        const bool progress = control == Control::progressBar || control == Control::percentText;
        if (progress && visible && !s.barVisible && !s.percentVisible) {
            ++s.progressShows;
            s.barShown = s.percentShown = false;
        }
        if (visible && control == Control::progressBar) s.barShown = true;
        if (visible && control == Control::percentText) s.percentShown = true;
        switch (control) {
        case Control::button:
            s.page.buttonVisible = visible;
            break;
        case Control::progressBar:
            s.barVisible = visible;
            break;
        case Control::percentText:
            s.percentVisible = visible;
            break;
        default:
            break;
        }
    });
}

void TerminalView::setProgress(int percent) {
    change([&](State& s) {
        s.percent = std::clamp(percent, 0, 100);
        s.progressSteps.push_back(s.percent);
    });
}

void TerminalView::setNotice(const std::string& text) {
    if (text.empty()) return; // a terminal has no line to clear: what was said stays said
    // Before the wizard runs (or without one, as for --info) nobody draws: say it at once.
    if (!created_.load()) {
        io_.writeError(text + "\n");
        return;
    }
    change([&](State& s) { s.notices.push_back(text); });
}

void TerminalView::pageShown(int id) {
    change([&](State& s) { s.pageId = id; });
}

void TerminalView::setTimer(unsigned periodMs) {
    change([&](State& s) {
        s.timerPeriodMs = periodMs;
        ++s.timerSerial;
    });
}

void TerminalView::postCancel() {
    change([](State& s) { s.cancelPosted = true; });
}

void TerminalView::endDialog() {
    change([](State& s) { s.ended = true; });
}

TerminalView::State TerminalView::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::uint64_t TerminalView::serial() const {
    std::lock_guard lock(mutex_);
    return state_.serial;
}

bool TerminalView::takeCancel() {
    std::lock_guard lock(mutex_);
    return std::exchange(state_.cancelPosted, false);
}

std::vector<int> TerminalView::takeProgressSteps() {
    std::lock_guard lock(mutex_);
    return std::exchange(state_.progressSteps, {});
}

std::vector<std::string> TerminalView::takeNotices() {
    std::lock_guard lock(mutex_);
    return std::exchange(state_.notices, {});
}

nlohmann::json noticeEvent(std::string_view text) {
    return {{"event", "notice"}, {"text", text}};
}

nlohmann::json pageEvent(int id, const PageSnapshot& page) {
    nlohmann::json text = nlohmann::json::array();
    for (int i = 0; i < textLineCount; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (page.visible[at] && !page.lines[at].text.empty()) text.push_back(page.lines[at].text);
    }
    nlohmann::json event = {{"event", "page"}, {"id", id}, {"text", text}};
    event["button"] = page.buttonVisible ? nlohmann::json(page.buttonLabel) : nullptr;
    return event;
}

nlohmann::json progressEvent(std::string_view phase, int percent) {
    return {{"event", "progress"}, {"phase", phase}, {"percent", percent}};
}

// ---- drawing -------------------------------------------------------------------------------

// What has been written so far, so that only changes are written. On a terminal the progress
// bar is redrawn in place; elsewhere it becomes a plain line at every tenth.
class TerminalFrontEnd::Screen {
public:
    // With `events`, what a person reads goes to standard error and standard output gets the
    // page events.
    Screen(TerminalIo& io, RenderStyle style, bool inPlace, bool events, const EventClock& clock)
        : io_(io), style_(style), inPlace_(inPlace), events_(events), clock_(clock) {}

    void draw(const TerminalView::State& s) {
        if (s.header != header_) {
            endProgressLine();
            show("\n" + renderHeader(s.header));
            header_ = s.header;
        }
        if (s.page != page_ || s.pageId != pageId_) {
            const std::string text = renderPage(s.page, style_);
            if (!text.empty()) {
                endProgressLine();
                show("\n" + text);
            }
            if (events_ && s.pageId != 0 && !text.empty())
                io_.write(clock_.line(pageEvent(s.pageId, s.page)));
            page_ = s.page;
            pageId_ = s.pageId;
        }
        drawProgress(s);
    }

    void finish() { endProgressLine(); }

    void notice(const std::string& text) {
        endProgressLine();
        io_.writeError(text + "\n");
        if (events_) io_.write(clock_.line(noticeEvent(text)));
    }

private:
    void drawProgress(const TerminalView::State& s) {
        const bool visible = s.barVisible || s.percentVisible;
        // Also one that came and went since the last draw (a fast instrument's write).
        const bool appeared = s.progressShows != progressShows_;
        progressShows_ = s.progressShows;
        if (visible) {
            barShown_ = s.barVisible;
            textShown_ = s.percentVisible;
        } else if (appeared) {
            barShown_ = s.barShown;
            textShown_ = s.percentShown;
        }
        // A bar that goes away shows its last value first: the run's end is worth seeing.
        if (visible || shown_ || appeared) drawValue(s.percent, s.percentText);
        shown_ = visible;
        if (!visible) {
            endProgressLine();
            lastTenth_ = -1;
            lastLine_.clear();
        }
    }

    void drawValue(int percent, const std::string& percentText) {
        if (inPlace_) {
            const std::string line =
                renderProgress(percent, barShown_, textShown_ ? percentText : "");
            if (line == lastLine_ && lineOpen_) return;
            show("\r" + line + "\x1b[K");
            lastLine_ = line;
            lineOpen_ = true;
            return;
        }
        const int tenth = percent / 10;
        if (tenth <= lastTenth_) return;
        show("Progress: " + std::to_string(percent) + "%\n");
        lastTenth_ = tenth;
    }

    void endProgressLine() {
        if (!lineOpen_) return;
        show("\n");
        lineOpen_ = false;
    }

    void show(std::string_view text) {
        if (events_)
            io_.writeError(text);
        else
            io_.write(text);
    }

    TerminalIo& io_;
    RenderStyle style_;
    bool inPlace_;
    bool events_;
    const EventClock& clock_;
    HeaderSnapshot header_;
    PageSnapshot page_;
    int pageId_ = 0;
    bool shown_ = false;              // the progress as last drawn
    std::uint64_t progressShows_ = 0; // State::progressShows as last drawn
    bool barShown_ = false;
    bool textShown_ = false;
    bool lineOpen_ = false;
    std::string lastLine_;
    int lastTenth_ = -1;
};

// ---- the front end -------------------------------------------------------------------------

TerminalFrontEnd::TerminalFrontEnd(TerminalIo& io, Settings settings)
    : io_(io), settings_(settings), view_(io) {}

int TerminalFrontEnd::chooseConnection(const std::string& title,
                                       const std::vector<std::string>& entries, const Relist&) {
    if (!title.empty()) say(title + "\n");
    say("Select the connection:\n");
    if (entries.empty()) {
        say("  (no serial port found)\n");
        return -1;
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
        say("  " + std::to_string(i + 1) + ") " + entries[i] + "\n");
    if (settings_.autoPress) {
        say("Using 1) " + entries.front() + "\n");
        return 0;
    }
    // Nobody is left to answer.
    if (inputEnded_) {
        say("No answer can come: the input has ended.\n");
        return -1;
    }

    const bool keys = io_.inputIsTerminal();
    const std::string prompt =
        std::string("Port number [1], ") + (keys ? "Escape" : "q") + " to quit: ";
    say(prompt);
    std::string typed;
    for (;;) {
        for (const InputEvent& event : io_.wait(1000, true)) {
            std::optional<std::string> answer;
            switch (event.kind) {
            case InputEvent::Kind::interrupt:
            case InputEvent::Kind::termination:
            case InputEvent::Kind::hangUp:
            case InputEvent::Kind::endOfInput:
                inputEnded_ = inputEnded_ || event.kind == InputEvent::Kind::endOfInput;
                say("\n");
                return -1;
            case InputEvent::Kind::resize:
                break;
            case InputEvent::Kind::line:
                if (isQuit(event.text)) return -1;
                answer = event.text;
                break;
            case InputEvent::Kind::key:
                if (event.text == "\x1b") {
                    say("\n");
                    return -1;
                }
                if (event.text == "\n") {
                    say("\n");
                    answer = typed;
                    typed.clear();
                } else if (event.text == "\x7f" || event.text == "\b") {
                    if (!typed.empty()) {
                        typed.pop_back();
                        say("\b \b");
                    }
                } else if (event.text.size() == 1 && event.text[0] >= '0' && event.text[0] <= '9' &&
                           typed.size() < 3) {
                    typed += event.text;
                    say(event.text);
                }
                break;
            }
            if (!answer) continue;
            const int chosen = parseChoice(*answer, entries.size());
            if (chosen >= 0) return chosen;
            say("No such entry.\n" + prompt);
        }
    }
}

void TerminalFrontEnd::askForInstrument(const std::string& title, std::vector<std::string> entries,
                                        Answer answer) {
    {
        std::lock_guard lock(questionMutex_);
        question_ = Question{title, std::move(entries), std::move(answer)};
    }
    io_.wake();
}

std::optional<TerminalFrontEnd::Question> TerminalFrontEnd::takeQuestion() {
    std::lock_guard lock(questionMutex_);
    return std::exchange(question_, std::nullopt);
}

void TerminalFrontEnd::say(std::string_view text) {
    if (settings_.json)
        io_.writeError(text); // standard output is for the events
    else
        io_.write(text);
}

bool TerminalFrontEnd::pressWouldLand(std::uint64_t drawnSerial, const TerminalView::State& drawn,
                                      const WizardInput& input) const {
    // Only on a page that is on the screen as it stands and takes presses already: a page still
    // changing, one not yet armed (the confirmation), a hidden button or a running bootloader
    // switch (its timer presses by itself) take no press. Answers wait for it.
    if (view_.serial() != drawnSerial) return false;
    if (!drawn.page.buttonVisible || drawn.timerPeriodMs != 0 || !input.armed()) return false;
    if (!pressLands_ || !pressLands_()) return false;
    // The sequence changes the page before it starts the next wait: if it did so meanwhile, what
    // pressLands saw belongs to a page not yet drawn.
    return view_.serial() == drawnSerial;
}

void TerminalFrontEnd::runWizard(const std::string& title, WizardInput& input) {
    // With events the person's view goes to standard error: no colours or in-place bar there
    // unless that is a terminal too, which TerminalIo does not know; keep it plain.
    const bool events = settings_.json;
    Screen screen(io_, RenderStyle{io_.colourWanted() && !events, pageColumns},
                  io_.outputIsTerminal() && !events, events, settings_.clock);
    if (!title.empty()) say(title + "\n");
    view_.setCreated(true);

    const bool keys = io_.inputIsTerminal();
    const bool readInput = !settings_.autoPress;
    // Answers read from a pipe wait there until they can land; with autoPress every button is
    // pressed as it shows.
    PressSchedule presses(settings_.autoPress);

    TerminalView::State drawn = view_.state();
    std::uint64_t drawnSerial = drawn.serial;
    std::uint64_t seenSerial = drawnSerial;
    Clock::time_point firstChange{};
    Clock::time_point lastChange{};
    std::uint64_t timerSerial = drawn.timerSerial;
    Clock::time_point timerDue{};
    bool gaveUp = false;

    CloseRequests closing;
    const std::string stopHint =
        std::string(stopWarning) + " Press Ctrl-C" + (keys && readInput ? " or Escape" : "") +
        " again within " + std::to_string(CloseRequests::confirmWithin.count()) + " s to stop.";
    const auto requestClose = [&](CloseRequests::From from) {
        switch (closing.request(from, input.writing(), Clock::now())) {
        case CloseRequests::Action::close:
            input.closeRequested();
            break;
        case CloseRequests::Action::warn:
            screen.notice(stopHint);
            break;
        case CloseRequests::Action::wait:
            screen.notice("The update goes on to its end; then the program ends.");
            break;
        case CloseRequests::Action::none:
            break;
        }
    };

    for (;;) {
        const Clock::time_point now = Clock::now();
        const TerminalView::State s = view_.state();
        if (view_.takeCancel()) input.closeRequested();
        if (closing.takeDue(input.writing())) input.closeRequested();

        if (s.timerSerial != timerSerial) {
            timerSerial = s.timerSerial;
            timerDue = now + milliseconds(s.timerPeriodMs);
        }
        if (s.timerPeriodMs > 0 && now >= timerDue) {
            input.timerFired();
            timerDue = now + milliseconds(s.timerPeriodMs);
        }

        // Every position of the bar is an event, whether or not the screen shows it.
        for (int step : view_.takeProgressSteps())
            if (events)
                io_.write(
                    settings_.clock.line(progressEvent(phaseName_ ? phaseName_() : "", step)));

        if (s.serial != drawnSerial) {
            if (seenSerial == drawnSerial) firstChange = now;
            if (s.serial != seenSerial) lastChange = now;
            seenSerial = s.serial;
            if (s.ended || now - lastChange >= settleTime || now - firstChange >= longestDelay) {
                screen.draw(s);
                // What was said comes under the page it was said with.
                for (const std::string& notice : view_.takeNotices())
                    screen.notice(notice);
                drawn = s;
                drawnSerial = s.serial;
            }
        }
        if (s.ended && drawnSerial == s.serial) break;

        // Given up: closed once, which ends whatever the sequence asks for from then on.
        if (giveUp_ && !gaveUp && giveUp_()) {
            gaveUp = true;
            input.closeRequested();
        }
        // The port choice's numbered list, under the page, while the wizard waits.
        if (std::optional<Question> question = takeQuestion()) {
            screen.finish();
            question->answer(chooseConnection(question->title, question->entries, {}));
        }

        // Answers from a pipe, and automatic presses, go where the sequence asks for one.
        switch (presses.next(drawnSerial, now,
                             [&] { return pressWouldLand(drawnSerial, drawn, input); })) {
        case PressSchedule::Act::press:
            input.buttonPressed();
            break;
        case PressSchedule::Act::close:
            input.closeRequested();
            break;
        case PressSchedule::Act::none:
            break;
        }

        milliseconds timeout = lookInterval;
        if (s.serial != drawnSerial) timeout = std::min(timeout, settleTime);
        if (s.timerPeriodMs > 0)
            timeout = std::min(timeout,
                               std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(
                                                             timerDue - Clock::now())));
        for (const InputEvent& event : io_.wait(static_cast<int>(timeout.count()), readInput)) {
            switch (event.kind) {
            case InputEvent::Kind::interrupt:
                requestClose(CloseRequests::From::typed);
                break;
            case InputEvent::Kind::termination:
                requestClose(CloseRequests::From::process);
                break;
            case InputEvent::Kind::hangUp:
                requestClose(CloseRequests::From::hangUp);
                break;
            case InputEvent::Kind::key:
                if (event.text == "\x1b") requestClose(CloseRequests::From::typed);
                // Like a click: only a button that shows can be pressed.
                if (event.text == "\n" && drawn.page.buttonVisible) input.buttonPressed();
                break;
            case InputEvent::Kind::endOfInput:
                inputEnded_ = true;
                // A terminal's input ends when it hangs up (or with Ctrl-D).
                if (keys)
                    requestClose(CloseRequests::From::hangUp);
                else
                    presses.hold(false);
                break;
            case InputEvent::Kind::line:
                presses.hold(!isQuit(event.text));
                break;
            case InputEvent::Kind::resize:
                break;
            }
        }
    }
    screen.finish();
}

} // namespace fwup::terminal
