#include "app/wizard_input.h"

#include "app/startup.h"

namespace fwup {

void WizardInput::cancelPendingJob() {
    TransportDriver* driver = app_.selectedDriver();
    if (driver && app_.job().jobCode.load(std::memory_order_acquire) != 0) driver->cancelJob();
}

void WizardInput::buttonPressed() {
    pressed.store(1);
    cancelPendingJob();
}

void WizardInput::closeRequested() {
    app_.abortRequested.store(1);
    pressed.store(1);
    cancelPendingJob();
}

void WizardInput::timerFired() {
    buttonPressed();
}

} // namespace fwup
