#pragma once

#include "engine/engine_observer.h"
#include "engine/stages.h"
#include "engine/update_engine.h"
#include "engine/update_sequence.h"
#include "engine/wizard_input.h"
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace fwup::test {

// An engine's observer that records every report as a line of text, each stage as the wizard's
// page that shows it ("page 412", "notice ...", "progress 49", "hide button", "ended", ...). The
// close the steps ask for reaches `input` as a front end would pass it on.
class RecordingObserver : public EngineObserver {
public:
    RecordingObserver(const Resources& resources, WizardInput& input)
        : resources_(resources), input_(input) {}

    // Called with each line as it is recorded, on the steps' thread, before they go on.
    std::function<void(const std::string& call)> during;

    void header(const std::string& product, const std::string& newFirmware) override {
        record("product " + product);
        record("new " + newFirmware);
    }
    void instrumentFirmware(const std::string& text) override { record("current " + text); }
    void stage(Stage stage) override {
        if (const std::optional<int> id = stagePage(stage))
            record("page " + std::to_string(*id));
        else if (stage == Stage::starting)
            record("starting");
        else
            record("page text " + stageMarkup(resources_, stage).value_or(""));
    }
    void scene(Scene scene) override { record("picture " + std::to_string(scenePicture(scene))); }
    void notice(const std::string& text) override { record("notice " + text); }
    // The start of each wait only: the seconds that follow depend on the machine's pace.
    void lookingFor(const std::string& what, unsigned seconds) override {
        if (seconds == 0) record("looking for " + (what.empty() ? std::string("any") : what));
    }
    void uninterruptible() override { record("hide button"); }
    void progressShown(bool stoppable) override {
        record(stoppable ? "show progress" : "show progress and bar");
    }
    void progress(WritePhase, std::uint32_t percent) override {
        record("progress " + std::to_string(percent));
    }
    void progressHidden() override { record("hide progress"); }
    void timer(unsigned periodMs) override { record("timer " + std::to_string(periodMs)); }
    void closeAsked() override {
        record("close asked");
        input_.closeRequested();
    }
    void ended() override {
        std::lock_guard lock(mutex_);
        calls_.push_back("ended");
        ended_ = true;
        endedChanged_.notify_all();
    }

    // Returns once the steps have ended (false: they did not within `limitMs`).
    bool waitEnded(unsigned limitMs = 60000) {
        std::unique_lock lock(mutex_);
        return endedChanged_.wait_for(lock, std::chrono::milliseconds(limitMs),
                                      [this] { return ended_; });
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The position of the first call equal to `call` at or after `from`; -1 when there is none.
    int find(const std::string& call, std::size_t from = 0) const {
        std::lock_guard lock(mutex_);
        for (std::size_t i = from; i < calls_.size(); ++i)
            if (calls_[i] == call) return static_cast<int>(i);
        return -1;
    }

private:
    void record(std::string call) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
        }
        if (during) during(call);
    }

    const Resources& resources_;
    WizardInput& input_;
    mutable std::mutex mutex_;
    std::condition_variable endedChanged_;
    bool ended_ = false;
    std::vector<std::string> calls_;
};

// What the person does, once `call` has been recorded after the previous act's call (an empty
// call: at once) and the steps wait for the person: for the button, in any job, or in job
// `pendingJob` when given. An eager act comes `eagerAfterMs` after the call, waiting for nothing
// else (the second click of a double click). Acts other than press, close and timer are the
// bench's `act` hook's.
enum class Do {
    press,
    close,
    timer,
    unplug,
    releaseProgram,
    garbleAndPress, // the identification in the press's moment fails (a garbled answer)
    swapAndPress,   // another instrument answers from now on
    closeLater,     // the window is closed, but the job goes on (a close put off by a hang-up)
};
struct Act {
    std::string call;
    Do what;
    int pendingJob = 0;
    int eagerAfterMs = -1;
};
inline Act on(int page, Do what, int pendingJob = 0) {
    return {"page " + std::to_string(page), what, pendingJob};
}

// One engine run on its own, without a front end: its steps on a thread, a person's input and a
// recording observer, the person's acts from another thread.
class EngineBench {
public:
    EngineBench(const Resources& resources, EngineSetup setup, UpdateSequenceOptions options = {})
        : engine(resources, std::move(setup)), input(engine), observer(resources, input),
          sequence(engine, observer, input, options) {}

    // Runs the steps to their end with `acts` done meanwhile; the run's exit code.
    int run(const std::vector<Act>& acts) {
        std::atomic<std::size_t> actsDone{0};
        std::jthread person([&](std::stop_token stop) { actsDone = perform(acts, stop); });
        std::thread steps([this] { sequence.run(); });
        if (!observer.waitEnded()) {
            ADD_FAILURE() << "the steps never ended";
            input.closeRequested(); // they end now, and the test with them
        }
        steps.join();
        EXPECT_FALSE(engine.closed()); // a close lasts until the steps' end
        person.request_stop();
        person.join();
        EXPECT_EQ(actsDone.load(), acts.size()) << "not every act found its page";
        EXPECT_FALSE(engine.job().jobThreadHandle.joinable()) << "job thread left running";
        return sequence.exitCode();
    }

    // The pages shown, in order.
    std::vector<int> pages() const {
        std::vector<int> shown;
        for (const std::string& call : observer.calls())
            if (call.rfind("page ", 0) == 0 && call.rfind("page text", 0) != 0)
                shown.push_back(std::stoi(call.substr(5)));
        return shown;
    }
    // The calls recorded after the first `call`, up to (not including) the first `until`.
    std::vector<std::string> callsAfter(const std::string& call, const std::string& until) const {
        std::vector<std::string> part;
        bool inside = false;
        for (const std::string& c : observer.calls()) {
            if (inside && c == until) break;
            if (inside) part.push_back(c);
            if (c == call) inside = true;
        }
        return part;
    }
    bool recorded(const std::string& call) const { return observer.find(call) != -1; }

    UpdateEngine engine;
    WizardInput input;
    RecordingObserver observer;
    UpdateSequence sequence;
    std::function<void(Do)> act;      // the acts that are not the person's own
    std::vector<bool> writingAtClose; // for each Do::close: whether the flash was being written

private:
    // Generous bound on every wait: a scenario that goes astray fails instead of hanging.
    static bool waitFor(const std::function<bool()>& condition, std::stop_token& stop) {
        const std::uint32_t t0 = tickCount();
        while (!condition()) {
            if (stop.stop_requested() || tickCount() - t0 > 20000) return false;
            sleepMs(1);
        }
        return true;
    }

    std::size_t perform(const std::vector<Act>& acts, std::stop_token stop) {
        std::size_t from = 0;
        std::size_t done = 0;
        for (const Act& a : acts) {
            const bool seen = waitFor(
                [&] {
                    if (a.call.empty()) return true;
                    const int at = observer.find(a.call, from);
                    if (at < 0) return false;
                    from = static_cast<std::size_t>(at) + 1;
                    return true;
                },
                stop);
            // A press lands only while the steps wait (for the button or in a job) on a page that
            // takes presses already.
            const auto stepsWait = [&] {
                const int code = engine.pendingJob();
                if (!input.armed()) return false;
                if (a.pendingJob != 0) return code == a.pendingJob;
                return sequence.waitingForButton() || code != 0;
            };
            if (seen && a.eagerAfterMs >= 0) sleepMs(static_cast<unsigned>(a.eagerAfterMs));
            const bool waiting = seen && (a.eagerAfterMs >= 0 || waitFor(stepsWait, stop));
            if (!waiting) break;
            switch (a.what) {
            case Do::press:
                input.buttonPressed();
                break;
            case Do::close:
                writingAtClose.push_back(input.writing());
                input.closeRequested();
                break;
            case Do::closeLater:
                engine.close();
                break;
            case Do::timer:
                input.timerFired();
                break;
            default:
                act(a.what);
                break;
            }
            ++done;
        }
        return done;
    }
};

} // namespace fwup::test
