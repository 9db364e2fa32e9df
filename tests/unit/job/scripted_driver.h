#pragma once

#include "driver/job_loop.h"
#include "driver/report_result.h"
#include "driver/update_job.h"
#include "image/package.h"
#include "link/device_directory.h"
#include "platform/clock.h"
#include "platform/resources.h"
#include "support/driver_bench.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fwup::test {

// How one job ends, and the progress it shows while it runs.
struct ScriptedReply {
    std::int8_t result = 0;
    std::uint32_t value1 = 0;
    std::uint32_t value2 = 0;
    std::uint32_t doneCount = 0;
    std::uint32_t totalCount = 0;
};

// The driver's real job loop over a link made of permits: every job (and every wait for the
// target) ends only when the test lets it, as scripted, so that every phase and every refusal
// can be observed.
class ScriptedDriver : public JobLoopDriver {
public:
    enum class Start { ready, exitAtOnce };

    ScriptedDriver(DriverContext& context, std::string name = "TEST", bool findsItsOwnDevice = true)
        : JobLoopDriver(context), name_(std::move(name)), findsItsOwnDevice_(findsItsOwnDevice) {}

    // --- what the test sets before the job thread starts
    std::atomic<Start> start{Start::ready};
    std::atomic<int> exitOnJob{0};     // the job thread dies when it takes up this code
    std::atomic<unsigned> pauseMs{1};  // the pause between two identifications
    std::atomic<bool> paced{false};    // the steps keep the pause too (a running application)
    std::atomic<int> cancelBefore{0};  // a cancel comes as the pass that would run this code begins
    std::atomic<bool> departed{false}; // the target left (and maybe another came): taken once
    std::atomic<bool> holdWait{false}; // a wait's identification lasts until this is cleared

    void reply(int code, ScriptedReply r) {
        std::lock_guard lock(mutex_);
        replies_[code] = r;
    }
    // Lets `n` more jobs end; jobs stay pending while there is no permit.
    void allow(int n) { permits_.fetch_add(n); }
    void allowAll() { permits_.store(INT_MAX / 2); }

    // --- what the test reads afterwards
    std::atomic<int> threadStarts{0};
    std::atomic<bool> stoppedCleanly{false};
    std::atomic<int> waitPasses{0};  // passes that ran a wait for the target (11 or 12)
    std::atomic<int> stepRunning{0}; // the job step under way (0 between steps)
    std::atomic<int> lastStep{0};    // the job step that began last
    std::atomic<int> aborts{0};      // abortIo calls while a step runs
    std::atomic<int> identifications{0};
    // When the target was talked to (an identification or a step), from start to end, in order.
    struct Talk {
        bool step;
        std::chrono::steady_clock::time_point from, to;
    };
    std::vector<Talk> talks() const {
        std::lock_guard lock(mutex_);
        return talks_;
    }

    // A job thread that dies, at once or at a job, instead of running the loop to its end.
    int jobThread() override {
        if (start.load() == Start::exitAtOnce) return 0;
        try {
            return JobLoopDriver::jobThread();
        } catch (const Vanished&) {
            return 0;
        }
    }

    // Between identifications a wait stands as it is: it ends only with a permit.
    int isTargetConnected() const override {
        return context().job.jobCode.load(std::memory_order_acquire) == job::waitDisconnected ? 1
                                                                                              : 0;
    }
    int getLinkMode() const override { return 0; }
    bool findsItsOwnDevice() const override { return findsItsOwnDevice_; }
    std::span<const DeviceFamily* const> families() const override { return {}; }
    std::string_view name() const override { return name_; }

protected:
    void prepareLink() override {
        threadStarts.fetch_add(1);
        stoppedCleanly.store(false);
    }
    void startLink() override {}
    void watchLink() override {
        UpdateJob& job = context().job;
        const int code = job.jobCode.load(std::memory_order_acquire);
        if (code != 0 && code == exitOnJob.load()) throw Vanished{};
        int before = code;
        if (code != 0 && cancelBefore.compare_exchange_strong(before, 0))
            job.cancelFlag.store(1, std::memory_order_release);
    }
    LinkState linkState() const override {
        return {.ready = true, .identified = true, .pauseMs = pauseMs.load(), .paced = paced};
    }

    // A wait for the target to come (11) or go (12) ends with a permit.
    bool identify() override {
        const Talking talking(*this, false);
        identifications.fetch_add(1);
        const int code = context().job.jobCode.load(std::memory_order_acquire);
        if (code != job::waitConnected && code != job::waitDisconnected) return false;
        waitPasses.fetch_add(1);
        while (holdWait.load() && context().job.stopFlag.load() == 0)
            sleepMs(1);
        const bool permitted = takePermit();
        return code == job::waitConnected ? permitted : !permitted;
    }

    // A step's transfers end with their permit (the answer), or once aborted; the program step
    // also ends when it sees the cancel at a block boundary, as writeImage does.
    int runStep(int code, FirmwareImage*) override {
        const Talking talking(*this, true);
        UpdateJob& job = context().job;
        publishProgress(code);
        const int abortsBefore = aborts.load();
        lastStep.store(code);
        stepRunning.store(code);
        while (!takePermit()) {
            const bool cancelled =
                job.cancelFlag.load() && (aborts.load() != abortsBefore || code == job::program);
            if (cancelled || job.stopFlag.load()) {
                stepRunning.store(0);
                return result::cancelled;
            }
            sleepMs(1);
        }
        stepRunning.store(0);
        const ScriptedReply r = replyFor(code);
        job.value1.store(r.value1, std::memory_order_relaxed);
        job.value2.store(r.value2, std::memory_order_relaxed);
        // The next phase's progress is there before its code, as a real job thread has it.
        if (r.result == 0 && job.chainFlag.load() != 0 && job::chainedAfter(code) != 0)
            publishProgress(job::chainedAfter(code));
        return r.result;
    }
    void abortIo() override {
        if (stepRunning.load() != 0) aborts.fetch_add(1); // between steps nothing is under way
    }
    bool takeDeparture() override { return departed.exchange(false); }
    // What a permit lets through has been seen twice alike.
    bool identificationConfirmed() const override { return true; }
    void closeLink() override { stoppedCleanly.store(true); }
    void resetTarget() override {}

private:
    struct Vanished {};

    // Notes a talk with the target from its construction to its end.
    class Talking {
    public:
        Talking(ScriptedDriver& driver, bool step)
            : driver_(driver), step_(step), from_(std::chrono::steady_clock::now()) {}
        ~Talking() {
            std::lock_guard lock(driver_.mutex_);
            driver_.talks_.push_back({step_, from_, std::chrono::steady_clock::now()});
        }
        Talking(const Talking&) = delete;
        Talking& operator=(const Talking&) = delete;

    private:
        ScriptedDriver& driver_;
        bool step_;
        std::chrono::steady_clock::time_point from_;
    };

    bool takePermit() {
        int available = permits_.load();
        while (available > 0)
            if (permits_.compare_exchange_weak(available, available - 1)) return true;
        return false;
    }

    ScriptedReply replyFor(int code) const {
        std::lock_guard lock(mutex_);
        const auto it = replies_.find(code);
        return it != replies_.end() ? it->second : ScriptedReply{};
    }

    void publishProgress(int code) {
        const ScriptedReply r = replyFor(code);
        UpdateJob& job = context().job;
        job.totalCount.store(r.totalCount, std::memory_order_relaxed);
        job.doneCount.store(r.doneCount, std::memory_order_relaxed);
    }

    std::string name_;
    bool findsItsOwnDevice_;
    std::atomic<int> permits_{0};
    mutable std::mutex mutex_;
    std::map<int, ScriptedReply> replies_;
    std::vector<Talk> talks_; // guarded by mutex_
};

// Waits (1 ms steps, generous bound) until `condition` holds; false when it never did.
inline bool eventually(const std::function<bool()>& condition, unsigned limitMs = 20000) {
    const std::uint32_t t0 = tickCount();
    while (!condition()) {
        if (tickCount() - t0 > limitMs) return false;
        sleepMs(1);
    }
    return true;
}

} // namespace fwup::test
