#pragma once

#include "driver/report_result.h"
#include "driver/transport_driver.h"
#include "driver/update_job.h"
#include "image/package.h"
#include "platform/clock.h"
#include "platform/resources.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace fwup::test {

// How one job ends, and the progress it shows while it runs.
struct ScriptedReply {
    std::int8_t result = 0;
    std::uint32_t value1 = 0;
    std::uint32_t value2 = 0;
    std::uint32_t doneCount = 0;
    std::uint32_t totalCount = 0;
};

// A transport driver whose job thread keeps the job-thread rules of the exchange without any
// link: jobs end as scripted, and only as fast as the test lets them (permits), so that every
// phase and every refusal can be observed.
class ScriptedDriver : public TransportDriver {
public:
    enum class Start { ready, noPackage, exitAtOnce };

    ScriptedDriver(DriverContext& context, std::string name = "TEST", int portPreset = 1)
        : TransportDriver(context), name_(std::move(name)), portPreset_(portPreset) {}

    // --- what the test sets before the job thread starts
    std::atomic<Start> start{Start::ready};
    std::atomic<int> exitOnJob{0}; // the job thread returns at once when it sees this code

    void reply(int code, ScriptedReply r) {
        std::lock_guard lock(mutex_);
        replies_[code] = r;
    }
    // Lets `n` more jobs end; jobs stay pending while there is no permit.
    void allow(int n) { permits_.fetch_add(n); }
    void allowAll() { permits_.store(INT_MAX / 2); }

    // --- what the test reads afterwards
    std::atomic<int> portIndexSeen{-1};
    std::atomic<int> threadStarts{0};
    std::atomic<bool> stoppedCleanly{false};

    int jobThread(int portIndex) override {
        UpdateJob& job = context().job;
        portIndexSeen.store(portIndex);
        threadStarts.fetch_add(1);
        stoppedCleanly.store(false);
        switch (start.load()) {
        case Start::exitAtOnce:
            return 0;
        case Start::noPackage:
            job.startedFlag.store(-1, std::memory_order_release);
            break;
        case Start::ready:
            job.startedFlag.store(0, std::memory_order_release);
            break;
        }
        job.signalChange();

        while (job.stopFlag.load(std::memory_order_acquire) == 0) {
            const std::uint8_t code = job.jobCode.load(std::memory_order_acquire);
            if (code != 0 && code == exitOnJob.load()) return 0;
            std::uint8_t next = code; // a job without a permit stays pending
            if (code != 0) {
                publishProgress(job, code);
                if (!known(code)) {
                    job.jobResult.store(-1, std::memory_order_relaxed);
                    next = 0;
                } else if (takePermit()) {
                    const ScriptedReply r = replyFor(code);
                    job.jobResult.store(r.result, std::memory_order_relaxed);
                    job.value1.store(r.value1, std::memory_order_relaxed);
                    job.value2.store(r.value2, std::memory_order_relaxed);
                    const bool chain = job.chainFlag.load(std::memory_order_relaxed) != 0;
                    next = chain && r.result == 0 ? chained(code) : 0;
                    if (next != 0) publishProgress(job, next);
                }
            }
            sleepMs(1);
            if (job.cancelFlag.exchange(0) != 0) {
                // The job pending now, not only this pass's: a request written during an idle
                // pass and cancelled at once must not be left waiting.
                if (job.jobCode.load(std::memory_order_acquire) != 0) {
                    job.jobResult.store(-1, std::memory_order_relaxed);
                    job.jobCode.store(0, std::memory_order_release);
                }
            } else if (code != 0) {
                job.jobCode.store(next, std::memory_order_release);
            }
            job.signalChange();
        }

        job.jobCode.store(0);
        job.jobResult.store(0);
        job.chainFlag.store(0);
        job.doneCount.store(0);
        job.totalCount.store(0);
        job.value1.store(0);
        job.value2.store(0);
        stoppedCleanly.store(true);
        job.stopFlag.store(0, std::memory_order_release);
        job.signalChange();
        return 0;
    }

    void cancelJob() override {
        UpdateJob& job = context().job;
        if (job.jobCode.load(std::memory_order_acquire) != 0) job.cancelFlag.store(1);
    }

    int reportResult(int code, std::uint32_t value1, std::uint32_t value2,
                     int show) const override {
        return fwup::reportResult(code, value1, value2, show,
                                  context().package.currentDescriptor.get().fileChecksum);
    }

    int isTargetConnected() const override { return 0; }
    int getLinkMode() const override { return 0; }
    int isPortPreset() const override { return portPreset_; }
    std::span<const DeviceFamily* const> families() const override { return {}; }
    std::string_view name() const override { return name_; }

private:
    static bool known(std::uint8_t code) {
        return (code >= 1 && code <= 7) || code == 11 || code == 12;
    }

    static std::uint8_t chained(std::uint8_t code) {
        switch (code) {
        case 1:
            return 2;
        case 2:
            return 5;
        case 5:
            return 3;
        default:
            return 0;
        }
    }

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

    // Progress is written before the code that makes it current, as a real job thread does.
    void publishProgress(UpdateJob& job, int code) const {
        const ScriptedReply r = replyFor(code);
        job.totalCount.store(r.totalCount, std::memory_order_relaxed);
        job.doneCount.store(r.doneCount, std::memory_order_relaxed);
    }

    std::string name_;
    int portPreset_;
    std::atomic<int> permits_{0};
    mutable std::mutex mutex_;
    std::map<int, ScriptedReply> replies_;
};

// The objects a driver works with, owned together for one test.
struct DriverBench {
    ResourceTable resources;
    UpdateJob job;
    PackageState package;
    DriverContext context{resources, {}, job, package};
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
