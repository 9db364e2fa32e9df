#include "job/thread_launcher.h"

#include <exception>
#include <utility>

namespace fwup {

std::thread launchThread(const ThreadLauncher& launcher, std::function<void()> body) noexcept {
    try {
        if (launcher) return launcher(std::move(body));
        return std::thread(std::move(body));
    } catch (const std::exception&) {
        // std::system_error when the system refuses another thread, bad_alloc for its state.
        return std::thread();
    }
}

} // namespace fwup
