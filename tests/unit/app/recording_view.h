/*
 * A WizardView for tests that draws nothing. Each override updates a Screen copy of what a window
 * would show and appends one text line to a call log, all under one mutex, so an engine thread can
 * drive it while the test reads calls() or screen(). endDialog wakes waitEnded, and postCancel is
 * passed on to the optional WizardInput.
 */
#pragma once

#include "app/wizard_view.h"
#include "engine/wizard_input.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fwup::test {

// A wizard window without a window: it keeps what a window would show and records every call as
// a line of text ("page 412", "button OK", "hide button", "progress 49", ...). The cancel
// command reaches `input` as the dialog procedure would pass it on.
class RecordingView : public WizardView {
public:
    // With a null input, postCancel is only recorded.
    explicit RecordingView(WizardInput* input = nullptr) : input_(input) {}

    // Read by isCreated; a test can set it to false to act as a window that is gone.
    std::atomic<bool> created{true};

    // What shows now.
    struct Screen {
        std::array<PageLine, textLineCount> lines{};
        // All six lines start visible, so a line counts as hidden only after a call has hidden it.
        std::array<bool, textLineCount> lineVisible{true, true, true, true, true, true};
        std::string buttonLabel;
        // Holds entries only for controls that a call has set, so at() throws for a control never
        // set.
        std::map<Control, bool> visible;
        std::map<Control, std::string> texts;
        int picture = 0;
        int progress = 0;
        bool buttonFocused = false;
    };

    bool isCreated() const override { return created.load(); }

    // at() throws std::out_of_range for an index outside 0 to 5 rather than writing past the
    // arrays. A hidden line is logged without its text.
    void setTextLine(int index, const PageLine& line, bool visible) override {
        std::lock_guard lock(mutex_);
        screen_.lines.at(static_cast<std::size_t>(index)) = line;
        screen_.lineVisible.at(static_cast<std::size_t>(index)) = visible;
        record("line " + std::to_string(index) + (visible ? " " + line.text : " hidden"));
    }
    void setTextLineVisible(int index, bool visible) override {
        std::lock_guard lock(mutex_);
        screen_.lineVisible.at(static_cast<std::size_t>(index)) = visible;
        record((visible ? "show line " : "hide line ") + std::to_string(index));
    }
    void setButtonLabel(const std::string& label) override {
        std::lock_guard lock(mutex_);
        screen_.buttonLabel = label;
        record("button " + label);
    }
    void focusButton() override {
        std::lock_guard lock(mutex_);
        screen_.buttonFocused = true;
        record("focus");
    }
    void setPicture(int id) override {
        std::lock_guard lock(mutex_);
        screen_.picture = id;
        record("picture " + std::to_string(id));
    }
    // Activity, phase and notice texts are only logged; the Screen keeps no copy of them.
    void setActivity(const std::string& text) override {
        std::lock_guard lock(mutex_);
        record("activity " + text);
    }
    void setPhase(const std::string& phase) override {
        std::lock_guard lock(mutex_);
        record("phase " + phase);
    }
    void writeCutShort() override {
        std::lock_guard lock(mutex_);
        record("cut short");
    }
    void setNotice(const std::string& text) override {
        std::lock_guard lock(mutex_);
        record("notice " + text);
    }
    void setText(Control control, const std::string& text) override {
        std::lock_guard lock(mutex_);
        screen_.texts[control] = text;
        record(name(control) + " " + text);
    }
    void setVisible(Control control, bool visible) override {
        std::lock_guard lock(mutex_);
        screen_.visible[control] = visible;
        record((visible ? "show " : "hide ") + name(control));
    }
    void setProgress(int percent) override {
        std::lock_guard lock(mutex_);
        screen_.progress = percent;
        record("progress " + std::to_string(percent));
    }
    void setTimer(unsigned periodMs) override {
        std::lock_guard lock(mutex_);
        record("timer " + std::to_string(periodMs));
    }
    void postCancel() override {
        {
            std::lock_guard lock(mutex_);
            record("postCancel");
        }
        if (input_) input_->closeRequested();
    }
    void endDialog() override {
        std::lock_guard lock(mutex_);
        record("endDialog");
        ended_ = true;
        // ended_ is set under the lock before the notify, so waitEnded's predicate cannot miss the
        // change.
        endedChanged_.notify_all();
    }
    void pageShown(int id) override {
        std::lock_guard lock(mutex_);
        record("page " + std::to_string(id));
    }

    // The modal run of the window: returns once endDialog has been called (false: it never was).
    bool waitEnded(unsigned limitMs = 60000) {
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wakeups and against an endDialog that came before
        // the wait began.
        return endedChanged_.wait_for(lock, std::chrono::milliseconds(limitMs),
                                      [this] { return ended_; });
    }
    bool ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

    // Returns a copy, so the caller keeps a snapshot that later calls do not change.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    Screen screen() const {
        std::lock_guard lock(mutex_);
        return screen_;
    }
    // The position of the first call equal to `call` at or after `from`; -1 when there is none.
    int find(const std::string& call, std::size_t from = 0) const {
        std::lock_guard lock(mutex_);
        // A from at or past the end of the log finds nothing and gives -1.
        for (std::size_t i = from; i < calls_.size(); ++i)
            if (calls_[i] == call) return static_cast<int>(i);
        return -1;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        // Only the log is emptied; the Screen keeps its state.
        calls_.clear();
    }

private:
    // The words used for controls in the log; any other control is logged by its number.
    static std::string name(Control control) {
        switch (control) {
        case Control::button:
            return "button";
        case Control::progressBar:
            return "bar";
        case Control::percentText:
            return "percent";
        case Control::productName:
            return "product";
        case Control::newFirmware:
            return "new";
        case Control::currentFirmware:
            return "current";
        default:
            return "control " + std::to_string(static_cast<int>(control));
        }
    }
    // Callers must already hold mutex_.
    void record(std::string call) { calls_.push_back(std::move(call)); }

    WizardInput* input_;
    // mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable endedChanged_;
    bool ended_ = false;
    Screen screen_;
    std::vector<std::string> calls_;
};

} // namespace fwup::test
