#pragma once

#include "engine/engine_observer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace fwup {

class Resources;
class WizardInput;

// When something stands in for the person at the button: on every stage that takes a press
// (--yes, a station's instruments), or once for each answer held (lines piped into the
// terminal: a press, or a close), each once the press would land. Where a press did not move
// the steps on, it is made again after a while, as a person would click again, rather than
// leaving the run waiting for ever. Used on one thread.
class PressSchedule {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds pressAgainAfter{500};
    enum class Act { none, press, close };

    // `always`: press on every stage that takes a press; otherwise only for held answers.
    explicit PressSchedule(bool always) : always_(always) {}

    // An answer read from a pipe: a press, or (false) a close. Held until a stage takes it.
    void hold(bool press) { held_.push_back(press); }

    // What to do now with the stage counted `shown` (a number that changes with every stage and
    // every change of its button) before the person: `lands` says whether a press would land
    // now, and is asked only when an act is due.
    Act next(std::uint64_t shown, Clock::time_point now, const std::function<bool()>& lands);

private:
    bool always_;
    std::deque<bool> held_;
    std::optional<std::uint64_t> actedOn_;
    Clock::time_point actedAt_{};
    Act lastAct_ = Act::none;
};

// The person at an engine that nobody watches (a station's instruments): presses every button as
// it shows, once its stage takes presses and the steps wait for it (a PressSchedule that always
// presses); runs the steps' timer; answers the close they ask for. Every report is handed on to
// `next`.
class AutoPresser : public ObserverRelay {
public:
    // `pressLands`: true while a press would land (the steps wait for the button, or in the job
    // the button ends).
    AutoPresser(const Resources& resources, WizardInput& input, std::function<bool()> pressLands,
                EngineObserver& next);
    ~AutoPresser() override;
    AutoPresser(const AutoPresser&) = delete;
    AutoPresser& operator=(const AutoPresser&) = delete;

    void stage(Stage stage) override;
    void uninterruptible() override;
    void timer(unsigned periodMs) override;
    void closeAsked() override;

private:
    using Clock = std::chrono::steady_clock;
    void pressWhenDue();
    // A stage with a button (a label before its page's first line break) or without.
    void stageWithButton(bool button);

    const Resources& resources_;
    WizardInput& input_;
    std::function<bool()> pressLands_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t serial_ = 0;     // guarded by mutex_: counts the stages and button changes
    bool buttonVisible_ = false;   // guarded by mutex_
    unsigned timerPeriodMs_ = 0;   // guarded by mutex_
    Clock::time_point timerDue_{}; // guarded by mutex_
    bool ended_ = false;           // guarded by mutex_
    std::thread presser_;
};

} // namespace fwup
