#include "instrument-sim/instrument_run.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <poll.h>
#include <thread>
#include <vector>

namespace fwup::sim {

void serveEach(std::size_t count, const std::function<void(std::size_t)>& serve) {
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < count; ++k)
        threads.emplace_back(serve, k);
    for (std::thread& thread : threads)
        thread.join();
}

namespace {

// Waits until `due`: true then, false when a stop comes first.
bool waitUntil(std::chrono::steady_clock::time_point due, int stopFd) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd pfd{stopFd, POLLIN, 0};
        const int ready =
            ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
        if (ready != 0 && !(ready < 0 && errno == EINTR)) return false;
    }
}

} // namespace

bool plugWhenDue(std::size_t k, std::chrono::milliseconds after,
                 std::chrono::steady_clock::time_point serving, int stopFd,
                 const std::function<bool()>& plug, ServeEnd& end) {
    if (after.count() == 0) return true;
    if (!waitUntil(serving + after, stopFd)) {
        end = ServeEnd::stopped;
        return false;
    }
    if (!plug()) {
        end = ServeEnd::failed;
        return false;
    }
    std::printf("PLUGGED %zu\n", k);
    std::fflush(stdout);
    return true;
}

int runStatus(ServeEnd end, const FlashFile* flashFile, int written) {
    const bool kept = flashFile == nullptr || flashFile->error().empty();
    return end == ServeEnd::failed || !kept ? 1 : written;
}

} // namespace fwup::sim
