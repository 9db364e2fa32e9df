#pragma once

#include "platform/codes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace fwup {

// The one-slot exchange between the update sequence (requester) and the driver's job thread.
// The job thread stores results and progress first and jobCode last (release); the requester
// reads them only after it has seen jobCode change (acquire). jobMutex serialises requesters and
// is only ever taken with try_lock.
//
// Instead of re-reading the fields every millisecond, a waiting requester sleeps on the change
// signal, which the job thread gives after it has stored a new jobCode, startedFlag, stopFlag
// acknowledgement or progress count. Waiters still look again every fallbackMs, so a job thread
// that forgets a signal is slower to be noticed, never missed.
struct UpdateJob {
    static constexpr std::chrono::milliseconds fallbackMs{50};

    std::atomic<std::uint8_t> jobCode{0};
    std::atomic<std::uint8_t> chainFlag{0};
    // 0, a device's status code (1..255, kept whole: a byte's high bit is no sign) or a program
    // code (negative).
    std::atomic<std::int32_t> jobResult{0};
    std::atomic<std::uint32_t> doneCount{0};
    std::atomic<std::uint32_t> totalCount{0};
    std::atomic<std::uint32_t> value1{0};
    std::atomic<std::uint32_t> value2{0};
    std::atomic<std::int32_t> startedFlag{0}; // 1 starting, 0 ready, -1 no firmware package
    std::atomic<std::int32_t> stopFlag{0};
    std::atomic<std::int32_t> cancelFlag{0};
    std::mutex jobMutex;
    std::thread jobThreadHandle;

    // Stores the progress count; a waiting requester is woken only when the percentage it
    // shows changes, not for every block.
    void publishDone(std::uint32_t done) {
        const std::uint64_t total = totalCount.load(std::memory_order_relaxed);
        const std::uint64_t before = doneCount.exchange(done, std::memory_order_relaxed);
        const std::uint64_t after = done; // the products need 64 bits past 42.9 million bytes
        if (total == 0 || before * 100 / total != after * 100 / total) signalChange();
    }

    void signalChange() {
        {
            std::lock_guard lock(changeMutex_);
            ++changes_;
        }
        changed_.notify_all();
    }
    // Take this before looking at the fields, then wait with it: a change signalled in between
    // ends the wait at once.
    std::uint64_t changes() {
        std::lock_guard lock(changeMutex_);
        return changes_;
    }
    void waitForChange(std::uint64_t seen, std::chrono::milliseconds timeout = fallbackMs) {
        std::unique_lock lock(changeMutex_);
        changed_.wait_for(lock, std::min(timeout, fallbackMs), [&] { return changes_ != seen; });
    }

private:
    std::mutex changeMutex_;
    std::condition_variable changed_;
    std::uint64_t changes_ = 0;
};

} // namespace fwup
