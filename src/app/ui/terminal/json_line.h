#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace fwup::terminal {

// One line of JSON for `value`. Texts from a device are bytes, not necessarily UTF-8: what is
// not valid UTF-8 is written as U+FFFD rather than as invalid JSON.
inline std::string jsonLine(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace fwup::terminal
