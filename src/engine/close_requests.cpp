/*
 * Decides each close request from two pieces of state: a typed warning with its time, and a close
 * put off by a hang-up, which takeDue releases once writing ends.
 */
#include "engine/close_requests.h"

#include <utility>

namespace fwup {

CloseRequests::Action CloseRequests::request(From from, bool writing, Clock::time_point now) {
    if (!writing || from == From::process) {
        warned_ = false;
        return Action::close;
    }
    // A hang-up while one is already put off gives none.
    if (from == From::hangUp) return std::exchange(putOff_, true) ? Action::none : Action::wait;
    if (warned_ && now - warnedAt_ <= confirmWithin) {
        warned_ = false;
        return Action::close;
    }
    warned_ = true;
    warnedAt_ = now;
    return Action::warn;
}

bool CloseRequests::takeDue(bool writing) {
    if (!putOff_ || writing) return false;
    putOff_ = false;
    return true;
}

} // namespace fwup
