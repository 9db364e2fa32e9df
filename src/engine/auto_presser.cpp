#include "engine/auto_presser.h"

#include "engine/wizard_input.h"
#include "platform/resources.h"

namespace fwup {

namespace {
using std::chrono::milliseconds;
// A stage is pressed once it has stood this long (the steps start their wait after reporting
// it).
constexpr milliseconds settleTime{20};
constexpr milliseconds lookInterval{20};
} // namespace

PressSchedule::Act PressSchedule::next(std::uint64_t shown, Clock::time_point now,
                                       const std::function<bool()>& lands) {
    const bool again = actedOn_ == shown;
    if (again) {
        // Only a press is made again; a close stands once made.
        if (lastAct_ != Act::press || now - actedAt_ < pressAgainAfter) return Act::none;
    } else if (!always_ && held_.empty()) {
        return Act::none;
    }
    if (!lands()) return Act::none;
    Act act = Act::press;
    if (!again && !always_) {
        act = held_.front() ? Act::press : Act::close;
        held_.pop_front();
    }
    actedOn_ = shown;
    actedAt_ = now;
    lastAct_ = act;
    return act;
}

AutoPresser::AutoPresser(const Resources& resources, WizardInput& input,
                         std::function<bool()> pressLands, EngineObserver& next)
    : ObserverRelay(next), resources_(resources), input_(input), pressLands_(std::move(pressLands)),
      presser_([this] { pressWhenDue(); }) {}

AutoPresser::~AutoPresser() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
    presser_.join();
}

void AutoPresser::pressWhenDue() {
    PressSchedule presses(true);
    std::unique_lock lock(mutex_);
    std::uint64_t seen = serial_;
    Clock::time_point changedAt = Clock::now();
    while (!ended_) {
        changed_.wait_for(lock, lookInterval);
        const Clock::time_point now = Clock::now();
        if (timerPeriodMs_ > 0 && now >= timerDue_) {
            timerDue_ = now + milliseconds(timerPeriodMs_);
            lock.unlock();
            input_.timerFired();
            lock.lock();
            continue;
        }
        if (serial_ != seen) {
            seen = serial_;
            changedAt = now;
            continue;
        }
        // A running bootloader switch presses by its timer; a hidden button takes no press.
        if (!buttonVisible_ || timerPeriodMs_ != 0 || now - changedAt < settleTime) continue;
        lock.unlock();
        const PressSchedule::Act act = presses.next(seen, now, [&] {
            if (!input_.armed() || !pressLands_()) return false;
            // The steps change the stage before they start the next wait: a stage reported
            // meanwhile is not the one the press is for.
            std::lock_guard relock(mutex_);
            return serial_ == seen;
        });
        if (act == PressSchedule::Act::press) input_.buttonPressed();
        lock.lock();
    }
}

void AutoPresser::stageWithButton(bool button) {
    {
        std::lock_guard lock(mutex_);
        ++serial_;
        buttonVisible_ = button;
    }
    changed_.notify_all();
}

void AutoPresser::stage(Stage stage) {
    ObserverRelay::stage(stage);
    const std::optional<PageParts> page = productPage(resources_, stage);
    stageWithButton(page && !page->label.empty());
}

void AutoPresser::uninterruptible() {
    ObserverRelay::uninterruptible();
    stageWithButton(false);
}

void AutoPresser::timer(unsigned periodMs) {
    ObserverRelay::timer(periodMs);
    {
        std::lock_guard lock(mutex_);
        timerPeriodMs_ = periodMs;
        timerDue_ = Clock::now() + milliseconds(periodMs);
    }
    changed_.notify_all();
}

void AutoPresser::closeAsked() {
    ObserverRelay::closeAsked();
    input_.closeRequested();
}

} // namespace fwup
