#pragma once

#include "engine/engine_input.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace fwup {

class UpdateEngine;

// A person's input to one engine, called on the window's thread: the front ends turn their
// button, close box (or Escape, Ctrl-C) and timer into these calls; the engine's steps poll
// `pressed` and whether the run was closed. A press cancels the job pending at that moment, so
// that steps blocked in a job notice it; a close also closes the run, which refuses every job
// asked for after it.
//
// The cancel itself waits until the driver's job loop has taken it, which can take a second; a
// thread of its own does that waiting, so the window never blocks.
class WizardInput : public EngineInput {
public:
    // Who presses: a person, or something that presses for the person (--yes, a station's
    // AutoPresser), which never double-clicks.
    enum class Presser { person, standIn };

    explicit WizardInput(UpdateEngine& engine, Presser presser = Presser::person);
    ~WizardInput() override;
    WizardInput(const WizardInput&) = delete;
    WizardInput& operator=(const WizardInput&) = delete;

    void buttonPressed();  // the wizard's button
    void closeRequested(); // close box or Escape: also closes the run (UpdateEngine::close)
    void timerFired();     // the wizard's timer: as the button

    // A press made for the stage before (a double click on "OK") cancels nothing on this one. For
    // a person the confirmation ("Start update") takes no press in its first half second, so that
    // the second click of a double click never starts an update.
    void stageShowing(Stage stage) override;
    // True once the stage showing takes presses; front ends that press for the user (or hold a
    // typed answer) wait for it rather than losing the press.
    bool armed() const;

    void clearPress() override { pressed_.store(false); }
    bool pressed() const override { return pressed_.load(); }
    bool waitForPress(std::chrono::milliseconds within) override;
    std::uint64_t timerTicks() const override { return ticks_.load(); }

    // A front end asks before its close box or Escape stops the update (with stopWarning) while
    // the flash is written; the terminal also lets a hang-up wait until the write has ended.
    void setWriting(bool writing) override { writing_.store(writing); }
    bool writing() const { return writing_.load(); }

    // The wizard has ended: from now on the button, close box and timer cancel no job (a second
    // press on "Finish" must not cancel the start of the application). Returns once every cancel
    // asked for before has been made and taken.
    void stopCancelling() override;

private:
    // A press is for the job pending when it is made: while the cancel of an earlier press has
    // not been taken yet (the driver takes it at the end of its pass, which can last a second),
    // another press is part of the same one and must not cancel the job that follows. Closing
    // always cancels.
    // With `close`, the run is closed in the same step as the decision to cancel, so that a
    // sequence that has seen the close and then stops the cancels finds this one asked for.
    // `page`: the stage shown when the press was made; none for a close, which cancels on any.
    void cancelPendingJob(bool alsoWhileCancelling, bool close, std::optional<std::uint64_t> page);
    void cancelWhenAsked();
    void press();

    UpdateEngine& engine_;
    const Presser presser_;
    mutable std::mutex mutex_;
    std::condition_variable asked_;
    std::condition_variable settled_;
    // With mutex_: pressed_ was set.
    std::condition_variable pressedNow_;
    bool cancelAsked_ = false; // guarded by mutex_
    bool cancelling_ = false;  // guarded by mutex_: the canceller is in the driver's cancelJob
    bool stopped_ = false;     // guarded by mutex_: stopCancelling was called
    bool ending_ = false;      // guarded by mutex_
    std::uint64_t page_ = 0;   // guarded by mutex_: counts the stages shown
    std::optional<std::uint64_t> askedFor_; // guarded by mutex_: the page of the asked cancel
    std::chrono::steady_clock::time_point armedAt_{}; // guarded by mutex_
    std::atomic<bool> pressed_{false};
    std::atomic<std::uint64_t> ticks_{0};
    std::atomic<bool> writing_{false};
    std::thread canceller_;
};

} // namespace fwup
