#pragma once

#include <atomic>

namespace fwup {

class Application;

// What the wizard window reports back, called on the window's thread: the front ends turn their
// button, close box (or Escape, Ctrl-C) and timer into these calls; the update sequence polls
// buttonPressed and the application's abortRequested. A press cancels the job pending at that
// moment, so that a sequence blocked in a job notices it.
class WizardInput {
public:
    explicit WizardInput(Application& app) : app_(app) {}

    void buttonPressed();  // the wizard's button
    void closeRequested(); // close box or Escape: also sets abortRequested
    void timerFired();     // the wizard's timer: as the button

    // Set by the calls above, cleared by the update sequence before each wait.
    std::atomic<int> pressed{0};

private:
    void cancelPendingJob();
    Application& app_;
};

} // namespace fwup
