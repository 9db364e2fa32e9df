#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace fwup {

// Milliseconds on a steady clock; wraps like the tick count it stands for.
inline std::uint32_t tickCount() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

inline void sleepMs(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace fwup
