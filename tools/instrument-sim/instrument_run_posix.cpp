/*
 * Starts a thread per instrument and joins every one, and folds a serve end, a flash error and a
 * write result into an exit status.
 */
#include "instrument-sim/instrument_run.h"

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

int runStatus(ServeEnd end, const FlashFile* flashFile, int written) {
    const bool kept = flashFile == nullptr || flashFile->error().empty();
    return end == ServeEnd::failed || !kept ? 1 : written;
}

} // namespace fwup::sim
