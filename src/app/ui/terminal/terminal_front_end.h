#pragma once

#include "app/front_end.h"
#include "app/ui/terminal/json_line.h"
#include "app/ui/terminal/terminal_io.h"
#include "app/ui/terminal/terminal_render.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fwup::terminal {

// The wizard window's state, kept for a terminal. The update sequence changes it from its thread
// under the view's lock; the terminal loop (TerminalFrontEnd::runWizard) draws it on the main
// thread once a burst of changes has settled, so that a page shows once, whole.
class TerminalView final : public WizardView {
public:
    explicit TerminalView(TerminalIo& io) : io_(io) {}

    bool isCreated() const override { return created_.load(); }
    void setTextLine(int index, const PageLine& line, bool visible) override;
    void setTextLineVisible(int index, bool visible) override;
    void setButtonLabel(const std::string& label) override;
    void focusButton() override;
    void setPicture(int id) override;
    void setText(Control control, const std::string& text) override;
    void setVisible(Control control, bool visible) override;
    void setProgress(int percent) override;
    void setTimer(unsigned periodMs) override;
    void postCancel() override;
    void endDialog() override;
    void setNotice(const std::string& text) override;
    void pageShown(int id) override;

    // Everything the terminal loop needs, taken in one go.
    struct State {
        HeaderSnapshot header;
        PageSnapshot page;
        bool barVisible = false;
        bool percentVisible = false;
        // Counts the times the progress came into view, and what of it showed the last time: a
        // progress shown and hidden again between two draws still shows its last value.
        std::uint64_t progressShows = 0;
        bool barShown = false;
        bool percentShown = false;
        int percent = 0;
        std::string percentText;
        unsigned timerPeriodMs = 0;
        std::uint64_t timerSerial = 0; // counts setTimer calls: a new call restarts the period
        std::uint64_t serial = 0;      // counts every change
        bool cancelPosted = false;
        bool ended = false;
        int pageId = 0;                   // the string-table page last applied
        std::vector<int> progressSteps;   // every position the bar took since last taken
        std::vector<std::string> notices; // said since last taken, in order
    };
    State state() const;
    std::uint64_t serial() const;
    // Takes the posted cancel command (true once per postCancel).
    bool takeCancel();
    // Takes the bar's positions since the last call, in order.
    std::vector<int> takeProgressSteps();
    // Takes the notices said since the last call, in order.
    std::vector<std::string> takeNotices();
    void setCreated(bool created) { created_.store(created); }

private:
    template <class Change> void change(Change&& apply);

    TerminalIo& io_;
    std::atomic<bool> created_{false};
    mutable std::mutex mutex_; // the drawing lock: guards state_
    State state_;
};

// The terminal front end: the connection choice as a numbered list, each wizard page as text,
// Enter for the button, Escape or Ctrl-C for the close box, a one-line progress bar.
//
// On a terminal keys act at once, as clicks would. From a pipe every line is an answer: a press,
// or "q" (as the end of input) for the close box. Answers are held until the sequence asks for
// one (its button shows and it waits for it), so a script can send them ahead. With autoPress
// every such button is pressed as it shows and nothing is read. Ctrl-C, Escape, termination
// requests and the terminal's hang-up close as CloseRequests says.
//
// With json, standard output carries only JSON lines for scripts to follow: a "page" event for
// each page shown, a "progress" event for each position of the bar and a "notice" event for each
// notice; what a person would read goes to standard error. Notices go to standard error in
// either case, under the page they came with.
class TerminalFrontEnd final : public FrontEnd {
public:
    struct Settings {
        bool autoPress = false; // --yes: press each button, take the first port
        bool json = false;      // --json: events on standard output
        EventClock clock = {};  // the run's: the events' times
    };

    TerminalFrontEnd(TerminalIo& io, Settings settings);

    // The numbered list; a terminal lists the ports once (`relist` is not offered).
    int chooseConnection(const std::string& title, const std::vector<std::string>& entries,
                         const Relist& relist) override;
    WizardView& view() override { return view_; }
    void runWizard(const std::string& title, WizardInput& input) override;
    void notify(const std::string& text) override { io_.writeError(text + "\n"); }
    void askForInstrument(const std::string& title, std::vector<std::string> entries,
                          Answer answer) override;

    // True while a press would land on something that waits for it: the sequence waiting for the
    // button, or a job that the button is meant to end. Until set, nothing is pressed for the
    // user (keys on a terminal still are).
    void setPressLands(std::function<bool()> pressLands) { pressLands_ = std::move(pressLands); }
    // Asked about once every 100 ms while the wizard runs; true closes the window (once).
    void setGiveUp(std::function<bool()> giveUp) { giveUp_ = std::move(giveUp); }
    // The name of the update phase running now ("erase", "program", ...), for progress events.
    void setPhaseName(std::function<std::string()> phaseName) { phaseName_ = std::move(phaseName); }

private:
    class Screen;
    // What a person reads outside of the pages (the port choice, the title).
    void say(std::string_view text);
    bool pressWouldLand(std::uint64_t drawnSerial, const TerminalView::State& drawn,
                        const WizardInput& input) const;

    // A choice among several instruments, asked by the wizard's loop.
    struct Question {
        std::string title;
        std::vector<std::string> entries;
        Answer answer;
    };
    std::optional<Question> takeQuestion();

    TerminalIo& io_;
    Settings settings_;
    TerminalView view_;
    std::mutex questionMutex_;
    std::optional<Question> question_; // guarded by questionMutex_
    std::function<bool()> pressLands_;
    std::function<bool()> giveUp_;
    std::function<std::string()> phaseName_;
    bool inputEnded_ = false; // main thread: no answer can come any more
};

// {"event":"notice","text":"..."}
nlohmann::json noticeEvent(std::string_view text);
// An event of the stream: {"event":"page","id":412,"text":[...],"button":"OK"}; the text lines
// as they show (marks taken off, hidden ones left out), no button when it does not show.
nlohmann::json pageEvent(int id, const PageSnapshot& page);
// {"event":"progress","phase":"program","percent":37}
nlohmann::json progressEvent(std::string_view phase, int percent);

} // namespace fwup::terminal
