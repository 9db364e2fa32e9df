#include "engine/wizard_input.h"

#include "engine/update_engine.h"
#include "job/thread_launcher.h"

namespace fwup {

namespace {
// How long after the confirmation shows it takes no press from a person.
constexpr std::chrono::milliseconds confirmationDelay{500};
} // namespace

WizardInput::WizardInput(UpdateEngine& engine, Presser presser)
    : engine_(engine), presser_(presser) {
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
        cancelAsked_ = false;
        // A press made on a page that has gone since is not for the job pending now.
        if (askedFor_ && *askedFor_ != page_) continue;
        cancelling_ = true;
        lock.unlock();
        if (TransportDriver* driver = engine_.driver()) driver->cancelJob();
        lock.lock();
        cancelling_ = false;
        settled_.notify_all();
    }
    settled_.notify_all();
}

void WizardInput::stageShowing(Stage stage) {
    std::lock_guard lock(mutex_);
    ++page_;
    armedAt_ = std::chrono::steady_clock::now();
    if (stage == Stage::confirming && presser_ == Presser::person) armedAt_ += confirmationDelay;
}

bool WizardInput::armed() const {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::now() >= armedAt_;
}

void WizardInput::stopCancelling() {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    settled_.wait(lock, [this] { return (!cancelAsked_ && !cancelling_) || ending_; });
}

void WizardInput::cancelPendingJob(bool alsoWhileCancelling, bool close,
                                   std::optional<std::uint64_t> page) {
    TransportDriver* driver = engine_.driver();
    {
        std::lock_guard lock(mutex_);
        const int pending = close ? engine_.close() : engine_.pendingJob();
        if (stopped_ || !driver || pending == 0) return;
        // The steps may have moved on past the press's page before its cancel is asked for: the
        // job pending now is another page's.
        if (page && *page != page_) return;
        if (canceller_.joinable()) {
            // A cancel asked for a page that has gone since is dropped by the canceller: it does
            // not stand for this one.
            const bool untaken = (cancelAsked_ && askedFor_ == page) ||
                                 engine_.job().cancelFlag.load(std::memory_order_acquire);
            if (untaken && !alsoWhileCancelling) return;
            cancelAsked_ = true;
            askedFor_ = page;
        }
    }
    if (canceller_.joinable())
        asked_.notify_one();
    else // no thread to wait for us: wait here
        driver->cancelJob();
}

void WizardInput::buttonPressed() {
    std::uint64_t page = 0;
    {
        std::lock_guard lock(mutex_);
        // Too early for this page: the press was meant for the one before.
        if (std::chrono::steady_clock::now() < armedAt_) return;
        page = page_;
    }
    press();
    cancelPendingJob(false, false, page);
}

void WizardInput::closeRequested() {
    press();
    cancelPendingJob(true, true, std::nullopt); // closing cancels whatever is pending
}

void WizardInput::press() {
    {
        std::lock_guard lock(mutex_);
        pressed_.store(true);
    }
    pressedNow_.notify_all();
}

bool WizardInput::waitForPress(std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    return pressedNow_.wait_for(lock, within, [this] { return pressed_.load(); });
}

void WizardInput::timerFired() {
    ticks_.fetch_add(1);
    buttonPressed();
}

} // namespace fwup
