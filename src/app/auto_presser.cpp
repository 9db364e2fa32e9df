/*
 * Wraps another engine observer and passes every report on to it, while page reports also record,
 * under the mutex, whether the new page shows a button and bump a serial count. A thread started
 * by the constructor wakes at least every lookInterval (sooner on a notify) and does one of two
 * jobs. It runs the steps' timer by calling timerFired each period. Otherwise, once a page has
 * stood unchanged for settleTime and no timer runs, it presses the button through WizardInput. A
 * press on the same page is repeated only after pressAgainAfter. The destructor sets ended_ and
 * joins the thread.
 */
#include "app/auto_presser.h"

#include "app/page_markup.h"
#include "app/wizard_input.h"
#include "platform/resources.h"

#include <optional>

namespace fwup {

namespace {
using std::chrono::milliseconds;
// A page is pressed once it has stood this long (the steps start their wait after showing it),
// and again after pressAgainAfter where the press did not move them on.
constexpr milliseconds settleTime{20};
constexpr milliseconds pressAgainAfter{500};
constexpr milliseconds lookInterval{20};
} // namespace

AutoPresser::AutoPresser(const Resources& resources, WizardInput& input,
                         std::function<bool()> pressLands, EngineObserver& next)
    : resources_(resources), input_(input), pressLands_(std::move(pressLands)), next_(next),
      presser_([this] { pressWhenDue(); }) {}

AutoPresser::~AutoPresser() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
    // Waits for any timerFired or buttonPressed call still running on the thread to return.
    presser_.join();
}

void AutoPresser::pressWhenDue() {
    std::unique_lock lock(mutex_);
    std::uint64_t seen = serial_;
    Clock::time_point changedAt = Clock::now();
    std::optional<std::uint64_t> pressedOn;
    Clock::time_point pressedAt{};
    while (!ended_) {
        changed_.wait_for(lock, lookInterval);
        const Clock::time_point now = Clock::now();
        // The next period counts from now, not from the old due time. The mutex is released around
        // the call so page reports made meanwhile are not held up.
        if (timerPeriodMs_ > 0 && now >= timerDue_) {
            timerDue_ = now + milliseconds(timerPeriodMs_);
            lock.unlock();
            input_.timerFired();
            lock.lock();
            continue;
        }
        // A new page restarts the settle wait: a page counted at t=0 is pressed at the first look
        // from t=20 ms on.
        if (serial_ != seen) {
            seen = serial_;
            changedAt = now;
            continue;
        }
        // A running bootloader switch presses by its timer; a hidden button takes no press.
        if (!buttonVisible_ || timerPeriodMs_ != 0 || now - changedAt < settleTime) continue;
        // With a press at t=100 ms on the same serial, looks up to t=599 ms skip it and the one at
        // t=600 ms presses again.
        if (pressedOn == seen && now - pressedAt < pressAgainAfter) continue;
        lock.unlock();
        const bool lands = input_.armed() && pressLands_();
        lock.lock();
        // The steps change the page before they start the next wait: a page shown meanwhile is
        // not the one the press was for.
        if (!lands || serial_ != seen) continue;
        pressedOn = seen;
        pressedAt = now;
        lock.unlock();
        input_.buttonPressed();
        lock.lock();
    }
}

void AutoPresser::pageWithButton(bool button) {
    {
        std::lock_guard lock(mutex_);
        ++serial_;
        buttonVisible_ = button;
    }
    changed_.notify_all();
}

void AutoPresser::header(const std::string& product, const std::string& newFirmware) {
    next_.header(product, newFirmware);
}

void AutoPresser::instrumentFirmware(const std::string& text) {
    next_.instrumentFirmware(text);
}

bool AutoPresser::hasButton(std::string_view page) {
    const std::optional<PageParts> parts = splitPage(page);
    // A button counts only when the page splits and its label is not empty.
    return parts && !parts->label.empty();
}

void AutoPresser::page(int id) {
    next_.page(id);
    // A page id missing from the string table is judged as empty markup.
    pageWithButton(hasButton(resources_.string(id).value_or("")));
}

void AutoPresser::pageText(const std::string& markup) {
    next_.pageText(markup);
    pageWithButton(hasButton(markup));
}

void AutoPresser::picture(int id) {
    next_.picture(id);
}

void AutoPresser::notice(const std::string& text) {
    next_.notice(text);
}

void AutoPresser::buttonHidden() {
    next_.buttonHidden();
    pageWithButton(false);
}

void AutoPresser::progressShown(bool bar) {
    next_.progressShown(bar);
}

void AutoPresser::progress(std::uint32_t percent) {
    next_.progress(percent);
}

void AutoPresser::progressHidden() {
    next_.progressHidden();
}

void AutoPresser::timer(unsigned periodMs) {
    next_.timer(periodMs);
    {
        std::lock_guard lock(mutex_);
        timerPeriodMs_ = periodMs;
        // timer(0) stops it: the timer branch needs a period above 0, and presses resume only
        // while the period is 0.
        timerDue_ = Clock::now() + milliseconds(periodMs);
    }
    changed_.notify_all();
}

void AutoPresser::closeAsked() {
    next_.closeAsked();
    // The close is handed to the input after the next observer has heard of it.
    input_.closeRequested();
}

void AutoPresser::ended() {
    next_.ended();
}

} // namespace fwup
