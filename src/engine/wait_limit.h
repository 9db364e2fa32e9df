#pragma once

#include "engine/update_engine.h"

#include <chrono>
#include <optional>

namespace fwup {

// --wait: how long an engine's wait for its instrument (job 11 pending) may last. Every owner
// (the terminal wizard, --info, a station) asks it now and then and ends the run once it has run
// out, as if the window had been closed.
class WaitLimit {
public:
    // 0 seconds: no limit.
    WaitLimit(const UpdateEngine& engine, unsigned seconds)
        : engine_(engine), seconds_(seconds), limit_(std::chrono::seconds(seconds)) {}

    // True once the engine has waited for its instrument for the whole limit.
    bool runOut() {
        const auto now = std::chrono::steady_clock::now();
        if (seconds_ == 0 || engine_.pendingJob() != job::waitConnected) {
            since_.reset();
            return false;
        }
        if (!since_) since_ = now;
        return now - *since_ >= limit_;
    }
    unsigned seconds() const { return seconds_; }

private:
    const UpdateEngine& engine_;
    unsigned seconds_;
    std::chrono::steady_clock::duration limit_;
    std::optional<std::chrono::steady_clock::time_point> since_;
};

} // namespace fwup
