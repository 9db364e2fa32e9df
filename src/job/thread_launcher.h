#pragma once

#include <functional>
#include <thread>

namespace fwup {

// Creates a thread running the given body. The default is std::thread; tests hand in one that
// fails, because a thread that can't be created must end a run cleanly, not hang it.
using ThreadLauncher = std::function<std::thread(std::function<void()>)>;

// Starts `body` on a new thread through `launcher` (std::thread when empty). Returns a
// non-joinable thread when it could not be created; never throws.
std::thread launchThread(const ThreadLauncher& launcher, std::function<void()> body) noexcept;

} // namespace fwup
