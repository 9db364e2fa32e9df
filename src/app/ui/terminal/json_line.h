#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace fwup::terminal {

// One line of JSON for `value`. Texts from a device are bytes, not necessarily UTF-8: what is
// not valid UTF-8 is written as U+FFFD rather than as invalid JSON.
inline std::string jsonLine(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The clock of a run's events: each carries "t", the milliseconds since the run began, so that a
// script sees where the time went.
class EventClock {
public:
    using Clock = std::chrono::steady_clock;
    EventClock() : start_(Clock::now()) {}
    explicit EventClock(Clock::time_point start) : start_(start) {}

    // `event` with its time, as one line.
    std::string line(nlohmann::json event) const {
        event["t"] =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
        return jsonLine(event);
    }

private:
    Clock::time_point start_;
};

} // namespace fwup::terminal
