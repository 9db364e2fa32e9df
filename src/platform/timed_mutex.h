#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace fwup {

// A mutex whose timed waits run on the steady clock: the link records' transfer locks and the
// firmware image's lock. Stands in for std::timed_mutex, whose timed waits go through
// pthread_mutex_clocklock, which ThreadSanitizer does not see (it then reports every unlock after
// such a wait as an unlock of an unlocked mutex).
class TimedMutex {
public:
    TimedMutex() = default;
    TimedMutex(const TimedMutex&) = delete;
    TimedMutex& operator=(const TimedMutex&) = delete;

    void lock() {
        std::unique_lock guard(state_);
        free_.wait(guard, [this] { return !locked_; });
        locked_ = true;
    }

    bool try_lock() {
        std::lock_guard guard(state_);
        if (locked_) return false;
        locked_ = true;
        return true;
    }

    template <typename Rep, typename Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
        return try_lock_until(std::chrono::steady_clock::now() + wait);
    }

    template <typename Clock, typename Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock guard(state_);
        if (!free_.wait_until(guard, deadline, [this] { return !locked_; })) return false;
        locked_ = true;
        return true;
    }

    void unlock() {
        {
            std::lock_guard guard(state_);
            locked_ = false;
        }
        free_.notify_one();
    }

private:
    std::mutex state_;
    std::condition_variable free_;
    bool locked_ = false;
};

} // namespace fwup
