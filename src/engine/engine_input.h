#pragma once

#include "engine/stages.h"

#include <chrono>
#include <cstdint>

namespace fwup {

// How an engine's steps learn what was decided for them: a press goes on (and confirms on the
// confirmation), and cancels the job the steps wait in at that moment; the timer presses after a
// time; a close ends the run (UpdateEngine::close). WizardInput is the one for a person.
class EngineInput {
public:
    virtual ~EngineInput() = default;

    // `stage` shows now: a press counts only for the stage on which it was made.
    virtual void stageShowing(Stage stage) = 0;
    // Forgets earlier presses; the steps call it before each wait for one.
    virtual void clearPress() = 0;
    // True when a press has come since the last clearPress.
    virtual bool pressed() const = 0;
    // Waits until a press has come since the last clearPress, at most `within`: pressed().
    virtual bool waitForPress(std::chrono::milliseconds within) = 0;
    // How often the timer has fired: a switch that ran out of time is told from a cancelled one.
    virtual std::uint64_t timerTicks() const = 0;
    // Set while the instrument's flash is written (the update job, erase to finish): a close then
    // asks first, or waits (a hang-up).
    virtual void setWriting(bool writing) = 0;
    // From now on nothing cancels a job; returns once every cancel asked for has been made.
    virtual void stopCancelling() = 0;
};

} // namespace fwup
