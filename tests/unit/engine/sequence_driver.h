#pragma once

#include "driver/job_loop.h"
#include "driver/report_result.h"
#include "driver/update_job.h"
#include "image/package.h"
#include "platform/clock.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace fwup::test {

// How one request for a job ends.
struct Reply {
    int result = 0;
    bool hold = false; // stays pending until cancelled
};

// The driver's real job loop over an instrument made of flags: jobs 11 and 12 follow
// `identified`, the other jobs succeed unless scripted otherwise. Every identification publishes
// `descriptor` (the package's and the target's fields) as a successful one. A pass takes 1 ms,
// so scenarios run quickly.
class SequenceDriver : public JobLoopDriver {
public:
    explicit SequenceDriver(DriverContext& context) : JobLoopDriver(context) {}

    // --- set by the test before the run (the job thread reads them while it runs)
    std::atomic<int> linkMode{1}; // < 0 application, 0 unknown, > 0 bootloader
    std::atomic<bool> identified{true};
    std::atomic<bool> holdProgram{false}; // programming stops at 50 % while set
    // So many identifications of idle passes fail (a garbled answer): those that confirm a press.
    std::atomic<int> failingPasses{0};
    // So many identifications go unanswered (a lost answer) while the target is waited on to go.
    std::atomic<int> unansweredWhileThere{0};
    // While set, an identification waits (until a job is asked for, which it leaves unread).
    std::atomic<bool> holdIdentification{false};
    ImageDescriptor descriptor{}; // set before the run; later through swapTarget
    // Called on the job thread when a request has ended, before the requester can see it: the
    // instrument's reaction to a job (e.g. restarting into its bootloader after job 6).
    std::function<void(int code, int result)> afterJob;

    // Replies for the next requests of `code`, used in order.
    void script(int code, std::initializer_list<Reply> replies) {
        std::lock_guard lock(mutex_);
        for (const Reply& r : replies)
            scripts_[code].push_back(r);
    }

    // The instrument restarts, in its bootloader when `mode` > 0: it leaves and is back before
    // the next pass looks, as a real one re-enumerates (what a wait for it to go learns from the
    // departure).
    void restart(int mode) {
        linkMode = mode;
        identified = true;
        departed_ = true;
    }

    // Another instrument (or other firmware) answers from now on; with `after`, that one answers
    // from the identification after the next successful one on.
    void swapTarget(const ImageDescriptor& d, TargetFirmware f = TargetFirmware::present,
                    std::optional<ImageDescriptor> after = std::nullopt) {
        std::lock_guard lock(mutex_);
        descriptor = d;
        firmware = f;
        after_ = after;
    }

    // The job codes the job thread has taken up, chained ones included, in order.
    std::vector<int> jobs() const {
        std::lock_guard lock(mutex_);
        return jobs_;
    }
    int requests(int code) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (int c : jobs_)
            n += c == code ? 1 : 0;
        return n;
    }

    int isTargetConnected() const override { return identified.load() ? 1 : 0; }
    int getLinkMode() const override { return linkMode.load(); }
    bool findsItsOwnDevice() const override { return true; }
    std::span<const DeviceFamily* const> families() const override { return {}; }
    std::string_view name() const override { return "TEST"; }

protected:
    void prepareLink() override {}
    // The package's fields, as loading it would have filled them.
    void startLink() override {
        std::lock_guard lock(mutex_);
        context().package.currentDescriptor.set(descriptor);
    }

    void watchLink() override { takeUp(context().job.jobCode.load(std::memory_order_acquire)); }
    LinkState linkState() const override {
        return {.ready = true, .identified = true, .pauseMs = 1};
    }

    bool identify() override {
        UpdateJob& job = context().job;
        takeUp(job.jobCode.load(std::memory_order_acquire));
        while (holdIdentification.load())
            if (job.jobCode.load() != 0 || job.stopFlag.load())
                return isTargetConnected() != 0;
            else
                sleepMs(1);
        const int code = active_;
        int failing = failingPasses.load();
        const bool garbled =
            code == 0 && failing > 0 && failingPasses.compare_exchange_strong(failing, failing - 1);
        int unanswered = unansweredWhileThere.load();
        const bool lost = code == job::waitDisconnected && unanswered > 0 &&
                          unansweredWhileThere.compare_exchange_strong(unanswered, unanswered - 1);
        if (lost) return false;
        bool connected = identified.load() && !garbled;
        if ((code == job::waitConnected || code == job::waitDisconnected) && reply_ && reply_->hold)
            connected = code == job::waitDisconnected; // held: the wait goes on
        {
            std::lock_guard lock(mutex_);
            context().package.currentDescriptor.setIdentification(
                garbled ? ImageDescriptor{} : descriptor, identified.load() && !garbled, firmware);
            if (after_ && !garbled) descriptor = *std::exchange(after_, std::nullopt);
        }
        if ((code == job::waitConnected && connected) ||
            (code == job::waitDisconnected && !connected))
            finished(code, 0);
        return connected;
    }

    int runStep(int code, FirmwareImage*) override {
        UpdateJob& job = context().job;
        takeUp(static_cast<std::uint8_t>(code));
        const auto cancelled = [&] { return job.cancelFlag.load() || job.stopFlag.load(); };
        if (reply_ && reply_->hold) {
            while (!cancelled())
                sleepMs(1);
            return result::cancelled;
        }
        if (code == job::program) {
            job.totalCount.store(100, std::memory_order_relaxed);
            job.publishDone(holdProgram.load() ? 50 : 0);
            while (holdProgram.load())
                if (cancelled())
                    return result::cancelled;
                else
                    sleepMs(1);
            job.publishDone(100);
        }
        const int result = reply_ ? reply_->result : 0;
        finished(code, result);
        return result;
    }
    bool takeDeparture() override { return departed_.exchange(false); }
    void abortIo() override {}
    void closeLink() override {}
    void resetTarget() override {}

private:
    // Takes up a new request: records it and picks its scripted reply. Wherever the job thread
    // first meets it: a request may come between the pass's look at the link and its job.
    void takeUp(std::uint8_t code) {
        if (code == active_) return;
        active_ = code;
        if (code == 0) return;
        reply_ = take(code);
        std::lock_guard lock(mutex_);
        jobs_.push_back(code);
    }

    void finished(int code, int result) {
        if (afterJob) afterJob(code, result);
    }

    std::optional<Reply> take(int code) {
        std::lock_guard lock(mutex_);
        auto it = scripts_.find(code);
        if (it == scripts_.end() || it->second.empty()) return std::nullopt;
        const Reply r = it->second.front();
        it->second.pop_front();
        return r;
    }

    mutable std::mutex mutex_;
    TargetFirmware firmware =
        TargetFirmware::present;           // guarded by mutex_, as `descriptor` in a run
    std::optional<ImageDescriptor> after_; // guarded by mutex_: see swapTarget
    std::atomic<bool> departed_{false};    // see restart
    std::map<int, std::deque<Reply>> scripts_;
    std::vector<int> jobs_;
    // The request being worked on and its reply (job thread only).
    std::uint8_t active_ = 0;
    std::optional<Reply> reply_;
};

} // namespace fwup::test
