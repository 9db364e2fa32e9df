/*
 * Passes the wizard's cancel requests to the selected driver's cancelJob on a thread of its own,
 * so the window thread need not wait in the driver. The requests, the thread's state and the stop
 * flag share one mutex with two condition variables.
 */
#include "app/wizard_input.h"

#include "app/startup.h"
#include "job/thread_launcher.h"

namespace fwup {

WizardInput::WizardInput(Application& app) : app_(app) {
    canceller_ = launchThread({}, [this] { cancelWhenAsked(); });
}

WizardInput::~WizardInput() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    asked_.notify_all();
    if (canceller_.joinable()) canceller_.join();
}

void WizardInput::cancelWhenAsked() {
    std::unique_lock lock(mutex_);
    for (;;) {
        asked_.wait(lock, [this] { return cancelAsked_ || ending_; });
        if (ending_) break;
        // Taken before unlocking, so a request made during cancelJob is served on the next pass.
        cancelAsked_ = false;
        cancelling_ = true;
        lock.unlock();
        if (TransportDriver* driver = app_.selectedDriver()) driver->cancelJob();
        lock.lock();
        cancelling_ = false;
        settled_.notify_all();
    }
    settled_.notify_all();
}

void WizardInput::stopCancelling() {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    // Returns once nothing is requested or running, or the input is ending.
    settled_.wait(lock, [this] { return (!cancelAsked_ && !cancelling_) || ending_; });
}

void WizardInput::cancelPendingJob(bool alsoWhileCancelling, bool abort) {
    TransportDriver* driver = app_.selectedDriver();
    {
        std::lock_guard lock(mutex_);
        if (abort) app_.abortRequested.store(1);
        // Nothing is asked when stopped, with no driver, or with no job pending; an abort is still
        // recorded.
        if (stopped_ || !driver || app_.job().jobCode.load(std::memory_order_acquire) == 0) return;
        if (canceller_.joinable()) {
            const bool untaken =
                cancelAsked_ || app_.job().cancelFlag.load(std::memory_order_acquire);
            // A request already pending or flagged is repeated only when alsoWhileCancelling is
            // set, as for a close.
            if (untaken && !alsoWhileCancelling) return;
            cancelAsked_ = true;
        }
    }
    if (canceller_.joinable())
        asked_.notify_one();
    else // no thread to wait for us: wait here
        driver->cancelJob();
}

void WizardInput::buttonPressed() {
    pressed.store(1);
    cancelPendingJob(false);
}

void WizardInput::closeRequested() {
    pressed.store(1);
    cancelPendingJob(true, true);
}

void WizardInput::timerFired() {
    buttonPressed();
}

} // namespace fwup
