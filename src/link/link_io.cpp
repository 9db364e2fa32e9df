/*
 * The shared part of LinkIo: opening, closing, aborting and the lock taken at the start of every
 * transfer, with the operating system's work left to link_detail calls. Each read holds readLock_
 * and each write holds writeLock_ for its whole duration. open and setPresenceTest take both
 * locks, so they wait for running transfers. abort and close win the locks by setting the cancel
 * event until the transfer holding them gives up, then clear it again.
 */
#include "link/link_io.h"

#include "link/link_io_detail.h"

#include <chrono>
#include <utility>

namespace fwup {

namespace {
// How long one attempt to take a transfer's lock lasts before the cancel event is set again.
constexpr std::chrono::milliseconds abortRetry{100};
} // namespace

bool link_detail::takeLock(std::unique_lock<TimedMutex>& lock, std::uint32_t timeoutMs) {
    // A finite time-out gives one bounded attempt; forever blocks until the lock is free.
    if (timeoutMs != LinkIo::forever)
        return lock.try_lock_for(std::chrono::milliseconds(timeoutMs));
    lock.lock();
    return true;
}

OpenResult openListed(LinkIo& io, const std::string& path) {
    const OpenResult opened = io.open(path);
    // Only an open that succeeded on a device failing the presence test is undone.
    if (opened != OpenResult::opened || io.present()) return opened;
    io.close();
    return OpenResult::notFound;
}

OpenResult LinkIo::open(const std::string& path) {
    if (!valid()) return OpenResult::failed;
    std::scoped_lock locks(readLock_, writeLock_);
    // A second open of an open record keeps its handle.
    if (link_detail::hasDevice(*handle_)) return OpenResult::opened;
    const OpenResult opened = link_detail::openDevice(*handle_, path);
    if (opened == OpenResult::opened) {
        hungUp_.store(false, std::memory_order_release);
        open_.store(true, std::memory_order_release);
    }
    return opened;
}

void LinkIo::setPresenceTest(PresenceTest test) {
    std::scoped_lock locks(readLock_, writeLock_);
    presence_ = std::move(test);
}

bool LinkIo::present() const {
    // With no test set, the device counts as present.
    return !presence_ || presence_();
}

// Takes `lock`, setting the cancel event each time the lock stays busy for a while, so that a
// pending transfer holding it gives up.
std::unique_lock<TimedMutex> LinkIo::lockCancelling(TimedMutex& lock) {
    std::unique_lock guard(lock, std::defer_lock);
    while (!guard.try_lock_for(abortRetry))
        link_detail::signalCancel(*handle_);
    return guard;
}

std::unique_lock<TimedMutex> LinkIo::lockTransfer(TimedMutex& lock, const void* buffer,
                                                  std::uint32_t length, std::uint32_t timeoutMs) {
    std::unique_lock guard(lock, std::defer_lock);
    if (buffer == nullptr || length == 0 || !valid()) return guard;
    // A lock taken with no device open is given back, so the caller returns 0.
    if (link_detail::takeLock(guard, timeoutMs) && !link_detail::hasDevice(*handle_))
        guard.unlock();
    return guard;
}

void LinkIo::abort() {
    if (!valid()) return;
    (void)lockCancelling(readLock_);
    // Cleared between the locks: a cancel nobody consumed would end the next transfer.
    link_detail::resetCancel(*handle_);
    (void)lockCancelling(writeLock_);
    link_detail::resetCancel(*handle_);
}

void LinkIo::close() {
    if (!valid()) return;
    auto reading = lockCancelling(readLock_);
    auto writing = lockCancelling(writeLock_);
    open_.store(false, std::memory_order_release);
    link_detail::closeHandle(*handle_);
    link_detail::resetCancel(*handle_);
}

} // namespace fwup
