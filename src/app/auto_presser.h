#pragma once

#include "app/engine_observer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace fwup {

class Resources;
class WizardInput;

// The person at an engine that nobody watches (a station's instruments): presses every button as
// it shows, once its page takes presses and the steps wait for it (as --yes does in the
// terminal), pressing again after a while where a press did not move the steps on; runs the
// steps' timer; answers the close they ask for. Every report is handed on to `next`.
class AutoPresser : public EngineObserver {
public:
    // `pressLands`: true while a press would land (the steps wait for the button, or in the job
    // the button ends).
    AutoPresser(const Resources& resources, WizardInput& input, std::function<bool()> pressLands,
                EngineObserver& next);
    ~AutoPresser() override;
    AutoPresser(const AutoPresser&) = delete;
    AutoPresser& operator=(const AutoPresser&) = delete;

    void header(const std::string& product, const std::string& newFirmware) override;
    void instrumentFirmware(const std::string& text) override;
    void page(int id) override;
    void pageText(const std::string& markup) override;
    void picture(int id) override;
    void notice(const std::string& text) override;
    void buttonHidden() override;
    void progressShown(bool bar) override;
    void progress(std::uint32_t percent) override;
    void progressHidden() override;
    void timer(unsigned periodMs) override;
    void closeAsked() override;
    void ended() override;

private:
    using Clock = std::chrono::steady_clock;
    void pressWhenDue();
    // A page with a button (its label before the first line break) or without.
    void pageWithButton(bool button);
    static bool hasButton(std::string_view page);

    const Resources& resources_;
    WizardInput& input_;
    std::function<bool()> pressLands_;
    EngineObserver& next_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t serial_ = 0;     // guarded by mutex_: counts the pages and button changes
    bool buttonVisible_ = false;   // guarded by mutex_
    unsigned timerPeriodMs_ = 0;   // guarded by mutex_
    Clock::time_point timerDue_{}; // guarded by mutex_
    bool ended_ = false;           // guarded by mutex_
    std::thread presser_;
};

} // namespace fwup
