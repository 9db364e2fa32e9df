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
        if (ending_) return;
        cancelAsked_ = false;
        lock.unlock();
        if (TransportDriver* driver = app_.selectedDriver()) driver->cancelJob();
        lock.lock();
    }
}

void WizardInput::cancelPendingJob(bool alsoWhileCancelling) {
    TransportDriver* driver = app_.selectedDriver();
    if (!driver || app_.job().jobCode.load(std::memory_order_acquire) == 0) return;
    if (!canceller_.joinable()) { // no thread to wait for us: wait here
        driver->cancelJob();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        const bool untaken = cancelAsked_ || app_.job().cancelFlag.load(std::memory_order_acquire);
        if (untaken && !alsoWhileCancelling) return;
        cancelAsked_ = true;
    }
    asked_.notify_one();
}

void WizardInput::buttonPressed() {
    pressed.store(1);
    cancelPendingJob(false);
}

void WizardInput::closeRequested() {
    app_.abortRequested.store(1);
    pressed.store(1);
    cancelPendingJob(true);
}

void WizardInput::timerFired() {
    buttonPressed();
}

} // namespace fwup
