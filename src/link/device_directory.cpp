/*
 * Keeps one copy of each device listing and makes it again only when it is stale. A generation
 * counter, bumped by a bus announcement or by invalidate, outdates every kept listing at once, and
 * an age limit outdates each one alone. The bus watch opens at first use. Its thread calls
 * announce, which runs the listeners under listenersMutex_, so unsubscribe returns only after a
 * running call has finished.
 */
#include "link/device_directory.h"

namespace fwup {

DeviceDirectory::DeviceDirectory(std::optional<std::chrono::milliseconds> refreshAfter)
    : refreshAfter_(refreshAfter) {}
DeviceDirectory::~DeviceDirectory() {
    // Its thread calls the listeners: it ends first.
    std::lock_guard lock(mutex_);
    watch_.reset();
}

void DeviceDirectory::openWatch() {
    if (watchOpened_) return;
    watch_ = detail::watchBus([this] { announce(); });
    watchOpened_ = true;
}

void DeviceDirectory::announce() {
    std::lock_guard lock(listenersMutex_);
    for (const auto& [subscription, listener] : listeners_)
        listener();
}

std::uint64_t DeviceDirectory::subscribe(std::function<void()> listener) {
    {
        std::lock_guard lock(mutex_);
        openWatch();
    }
    std::lock_guard lock(listenersMutex_);
    listeners_.emplace(++lastSubscription_, std::move(listener));
    return lastSubscription_;
}

void DeviceDirectory::unsubscribe(std::uint64_t subscription) {
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(subscription);
}

bool DeviceDirectory::due(Kept& kept) {
    openWatch();
    if (watch_ && watch_->changed()) ++generation_;
    const auto now = Clock::now();
    // The age limit is refreshAfter when given, else 500 ms with a watch and 100 ms without one.
    const auto refresh = refreshAfter_.value_or(watch_ ? refreshWatched : refreshUnwatched);
    if (kept.valid && kept.generation == generation_ && now - kept.at < refresh) return false;
    kept.at = now;
    kept.generation = generation_;
    kept.valid = true;
    ++listingsMade_;
    return true;
}

void DeviceDirectory::invalidate() {
    std::lock_guard lock(mutex_);
    ++generation_;
}

std::uint64_t DeviceDirectory::listingsMade() const {
    std::lock_guard lock(mutex_);
    return listingsMade_;
}

} // namespace fwup
