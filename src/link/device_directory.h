#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fwup {

namespace detail {
// What the system announces about devices coming, going and changing.
class BusWatch {
public:
    virtual ~BusWatch() = default;
    // True when a device of a kind the listings show (udev_detail::listedSubsystems on Linux) has
    // come, gone or changed since the last call, or when announcements may have been lost.
    virtual bool changed() = 0;
};
// None where this program hears no announcements (Windows; Linux when udev cannot be asked).
// `announced` is called on the watch's own thread after each announcement that changed() reports
// (and once when no more will be heard).
std::unique_ptr<BusWatch> watchBus(std::function<void()> announced);
} // namespace detail

// A listing the directory keeps for the tables that show it: `key` tells it from the directory's
// other listings (one key, one kind of entry), and `list` asks the system for the devices
// present, appending them; false (said on standard error) when the system could not be asked.
template <class Entry> struct DeviceListing {
    std::string_view key;
    std::function<bool(std::vector<Entry>& found)> list;
};

// The devices present, as every table of the process sees them: one copy of each listing, made
// again only when the system has announced a change (on Linux a udev event about a device of a
// subsystem the listings show) or when it has grown old. Several engines looking for their
// instruments at once share one directory, so a hub full of instruments costs one listing, not one
// per engine and pass. A listing may be a few milliseconds behind the bus: a table opens a listed
// device only while its path still reaches it (openListed), and a driver that found one gone calls
// invalidate. Any thread.
class DeviceDirectory {
public:
    // How old a listing may grow: where announcements are heard, only against one that was lost
    // (a system without udev's daemon sends none); elsewhere this is how often the bus is polled.
    static constexpr std::chrono::milliseconds refreshWatched{500};
    static constexpr std::chrono::milliseconds refreshUnwatched{100};

    // `refreshAfter` replaces the age above (tests).
    explicit DeviceDirectory(std::optional<std::chrono::milliseconds> refreshAfter = {});
    ~DeviceDirectory();
    DeviceDirectory(const DeviceDirectory&) = delete;
    DeviceDirectory& operator=(const DeviceDirectory&) = delete;

    // Appends the devices of `listing` present, from the copy kept under its key; false when the
    // system could not be asked (said on standard error when it was asked).
    template <class Entry>
    bool list(const DeviceListing<Entry>& listing, std::vector<Entry>& found);
    // Every listing is made afresh at the next request: one was found to be wrong.
    void invalidate();
    // `listener` is called, on another thread, each time the system announces a change of the
    // devices the listings show, until unsubscribe(the number returned): whoever waits for a
    // device to come or go learns it at once. Never called where nothing is announced (then only
    // a listing's age tells).
    std::uint64_t subscribe(std::function<void()> listener);
    // Returns once the listener is no longer being called, and never will be again.
    void unsubscribe(std::uint64_t subscription);
    // How many listings the system has been asked for.
    std::uint64_t listingsMade() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Kept {
        std::any entries; // the listing's std::vector<Entry>; empty: the system could not be asked
        Clock::time_point at{};
        std::uint64_t generation = 0;
        bool valid = false;
    };
    // True when `kept` is to be made again now (an announced change, its age, never made); it then
    // counts as made now. mutex_ held.
    bool due(Kept& kept);

    // Opens the watch at the first use, in the environment the program then has; mutex_ held.
    void openWatch();
    void announce();

    const std::optional<std::chrono::milliseconds> refreshAfter_;
    // Before the watch, whose thread calls them: they outlive it.
    std::mutex listenersMutex_; // guards the two below; held while they are called
    std::map<std::uint64_t, std::function<void()>> listeners_;
    std::uint64_t lastSubscription_ = 0;
    mutable std::mutex mutex_; // guards everything below; held while a listing is made
    bool watchOpened_ = false;
    std::unique_ptr<detail::BusWatch> watch_;
    std::uint64_t generation_ = 0; // counts the changes announced
    std::uint64_t listingsMade_ = 0;
    std::map<std::string, Kept, std::less<>> kept_; // by the listing's key
};

template <class Entry>
bool DeviceDirectory::list(const DeviceListing<Entry>& listing, std::vector<Entry>& found) {
    std::lock_guard lock(mutex_);
    auto at = kept_.find(listing.key);
    if (at == kept_.end()) at = kept_.emplace(std::string(listing.key), Kept{}).first;
    Kept& kept = at->second;
    if (due(kept)) {
        std::vector<Entry> listed;
        kept.entries.reset();
        if (listing.list(listed)) kept.entries = std::move(listed);
    }
    const auto* entries = std::any_cast<std::vector<Entry>>(&kept.entries);
    if (entries == nullptr) return false;
    found.insert(found.end(), entries->begin(), entries->end());
    return true;
}

} // namespace fwup
