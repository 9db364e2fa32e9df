#pragma once

#include "driver/report_result.h"
#include "driver/transport_driver.h"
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
#include <vector>

namespace fwup::test {

// How one request for a job ends.
struct Reply {
    int result = 0;
    bool hold = false; // stays pending until cancelled
};

// A transport driver with an instrument made of flags: its job thread keeps the job-thread rules
// of the exchange (results before the code, cancel acknowledged, stop acknowledged) and answers
// each request as scripted. Jobs 11 and 12 without a script follow `identified`; the other jobs
// succeed. A pass takes 1 ms, so scenarios run quickly.
class SequenceDriver : public TransportDriver {
public:
    explicit SequenceDriver(DriverContext& context) : TransportDriver(context) {}

    // --- set by the test before the run (the job thread reads them while it runs)
    std::atomic<int> startState{0}; // 0 ready, -1 no firmware package
    std::atomic<int> linkMode{1};   // < 0 application, 0 unknown, > 0 bootloader
    std::atomic<bool> identified{true};
    std::atomic<bool> holdProgram{false}; // programming stops at 50 % while set
    // Called on the job thread when a request has ended, before the requester can see it: the
    // instrument's reaction to a job (e.g. restarting into its bootloader after job 6).
    std::function<void(int code, int result)> afterJob;

    // Replies for the next requests of `code`, used in order.
    void script(int code, std::initializer_list<Reply> replies) {
        std::lock_guard lock(mutex_);
        for (const Reply& r : replies)
            scripts_[code].push_back(r);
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

    int jobThread(int) override {
        UpdateJob& job = context().job;
        job.startedFlag.store(startState.load(), std::memory_order_release);
        job.signalChange();
        std::uint8_t active = 0; // the code being worked on
        std::optional<Reply> reply;
        while (job.stopFlag.load(std::memory_order_acquire) == 0) {
            sleepMs(1);
            const std::uint8_t code = job.jobCode.load(std::memory_order_acquire);
            if (job.cancelFlag.exchange(0) != 0) {
                if (code != 0 && code != active) record(code); // cancelled before taken up
                if (code != 0) end(job, code, result::cancelled, false);
                active = 0;
                continue;
            }
            if (code == 0) {
                active = 0;
                continue;
            }
            if (code != active) {
                active = code;
                reply = take(code);
                record(code);
            }
            if (const std::optional<int> r = step(job, code, reply)) {
                end(job, code, *r, job.chainFlag.load(std::memory_order_relaxed) != 0);
                active = job.jobCode.load(std::memory_order_relaxed);
                if (active != 0) { // chained: the next phase is a request of its own
                    reply = take(active);
                    record(active);
                }
            }
        }
        job.jobCode.store(0);
        job.jobResult.store(0);
        job.chainFlag.store(0);
        job.doneCount.store(0);
        job.totalCount.store(0);
        job.stopFlag.store(0, std::memory_order_release);
        job.signalChange();
        return 0;
    }

    void cancelJob() override {
        if (context().job.jobCode.load(std::memory_order_acquire) != 0)
            context().job.cancelFlag.store(1);
    }
    int reportResult(int code, std::uint32_t value1, std::uint32_t value2,
                     int show) const override {
        return fwup::reportResult(code, value1, value2, show, 0);
    }
    int isTargetConnected() const override { return identified.load() ? 1 : 0; }
    int getLinkMode() const override { return linkMode.load(); }
    int isPortPreset() const override { return 1; }
    std::span<const DeviceFamily* const> families() const override { return {}; }
    std::string_view name() const override { return "TEST"; }

private:
    // The result of `code` if it ends in this pass.
    std::optional<int> step(UpdateJob& job, std::uint8_t code, const std::optional<Reply>& reply) {
        if (reply && reply->hold) return std::nullopt;
        switch (code) {
        case job::waitConnected:
            if (reply) return reply->result;
            return identified.load() ? std::optional<int>(0) : std::nullopt;
        case job::waitDisconnected:
            if (reply) return reply->result;
            return identified.load() ? std::nullopt : std::optional<int>(0);
        case job::program:
            if (holdProgram.load()) return std::nullopt;
            job.doneCount.store(100, std::memory_order_relaxed);
            return reply ? reply->result : 0;
        case job::erase:
        case job::finish:
        case job::blankCheck:
        case job::verify:
        case job::enterBootloader:
        case job::startApplication:
            return reply ? reply->result : 0;
        default:
            return result::cancelled; // unknown job
        }
    }

    // Results first, then the instrument's reaction, then the code that hands them over.
    void end(UpdateJob& job, std::uint8_t code, int result, bool chain) {
        job.jobResult.store(static_cast<std::int8_t>(result), std::memory_order_relaxed);
        job.value1.store(0, std::memory_order_relaxed);
        job.value2.store(0, std::memory_order_relaxed);
        std::uint8_t next = 0;
        if (chain && result == 0) next = chained(code);
        if (next == job::program) {
            job.totalCount.store(100, std::memory_order_relaxed);
            job.doneCount.store(holdProgram.load() ? 50 : 0, std::memory_order_relaxed);
        }
        if (afterJob) afterJob(code, result);
        job.jobCode.store(next, std::memory_order_release);
        job.signalChange();
    }

    static std::uint8_t chained(std::uint8_t code) {
        switch (code) {
        case job::erase:
            return job::program;
        case job::program:
            return job::verify;
        case job::verify:
            return job::finish;
        default:
            return 0;
        }
    }

    std::optional<Reply> take(int code) {
        std::lock_guard lock(mutex_);
        auto it = scripts_.find(code);
        if (it == scripts_.end() || it->second.empty()) return std::nullopt;
        const Reply r = it->second.front();
        it->second.pop_front();
        return r;
    }
    void record(int code) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(code);
    }

    mutable std::mutex mutex_;
    std::map<int, std::deque<Reply>> scripts_;
    std::vector<int> jobs_;
};

} // namespace fwup::test
