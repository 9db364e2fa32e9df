#pragma once

#include <chrono>

namespace fwup {

// What a request to close a run does. Before and after the instrument's flash is written every
// request closes at once. While it is written, closing would leave the instrument without
// working firmware: a request typed by the person (Ctrl-C, Escape) only warns, and a second one
// within confirmWithin stops; the terminal going away (a hang-up, the end of its input) lets the
// write run to its result, and the run closes then; a request from another process stops at
// once (the job stops after the block in flight). The terminal wizard and a station follow it.
class CloseRequests {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds confirmWithin{5};

    enum class From { typed, process, hangUp };
    // wait: the close is put off until the write has ended (said once, then none).
    enum class Action { close, warn, wait, none };

    Action request(From from, bool writing, Clock::time_point now);
    // True once when a close that a hang-up put off is due: the write has ended.
    bool takeDue(bool writing);

private:
    bool warned_ = false; // a typed request has warned, at warnedAt_
    Clock::time_point warnedAt_{};
    bool putOff_ = false;
};

} // namespace fwup
