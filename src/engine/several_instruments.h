#pragma once

#include "link/link_entry.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace fwup {

// Several instruments of the product were found and nothing said which one to take: a run that
// answers by itself (--yes, --info) refuses, with the list, rather than take one. Any thread.
class SeveralInstruments {
public:
    void found(const std::vector<LinkEntry>& entries) {
        {
            std::lock_guard lock(mutex_);
            entries_ = entries;
        }
        seen_.store(true);
    }
    bool seen() const { return seen_.load(); }
    std::vector<LinkEntry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LinkEntry> entries_; // guarded by mutex_
    std::atomic<bool> seen_{false};
};

} // namespace fwup
