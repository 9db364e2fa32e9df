/*
 * Runs the requester's half of a one-slot handoff with the driver's job thread, through shared
 * UpdateJob fields. A request stores chainFlag and then jobCode under closeMutex_, then signals a
 * change. The job thread clears jobCode once the job is done, and the requester then reads
 * jobResult, value1 and value2. Every wait reads the change counter before testing its condition,
 * and each one also ends once jobThreadEnded_ shows the thread has returned. Only one requester at
 * a time holds jobMutex, which is taken with try_lock, so the others get -1 at once.
 */
#include "job/job_exchange.h"

#include "driver/transport_driver.h"
#include "image/package.h"
#include "platform/clock.h"

#include <algorithm>
#include <mutex>

namespace fwup {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr auto acquire = std::memory_order_acquire;
constexpr auto release = std::memory_order_release;

// How long pollJob waits for news before it answers anyway.
constexpr std::uint32_t pollPatienceMs = 1000;

// Percentage of the running phase. The product needs 64 bits (50,000,000 of 100,000,000 must
// give 50). The two counts are read one after the other while the job thread may be starting a
// new phase, so a momentary done > total is cut at 100 instead of wrapping in the byte.
std::uint8_t currentPercent(const UpdateJob& job) {
    const std::uint64_t total = job.totalCount.load(relaxed);
    // Until a phase sets a total, the percentage is 0, and the division below never sees a zero
    // divisor.
    if (total == 0) return 0;
    const std::uint64_t done = job.doneCount.load(relaxed);
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(done * 100 / total, 100));
}

// A result as the requester sees it: what the job thread stored.
int storedResult(const UpdateJob& job, std::uint32_t* value1Out, std::uint32_t* value2Out) {
    if (value1Out) *value1Out = job.value1.load(relaxed);
    if (value2Out) *value2Out = job.value2.load(relaxed);
    return job.jobResult.load(relaxed);
}

} // namespace

std::uint8_t jobPhase(int code) {
    return code >= job::erase && code <= job::startApplication ? static_cast<std::uint8_t>(code)
                                                               : 0;
}

int checkCompatibility(const ImageDescriptor& d, TargetFirmware firmware, int downgradeAllowed) {
    // The bootloader range is checked before the downgrade flag, so downgradeAllowed never lifts a
    // bootloader refusal. A btlMax of 0 leaves the range open above.
    if (d.bootloaderVersion < d.btlMin) return outcome::notCompatible;
    if (d.btlMax != 0 && d.bootloaderVersion > d.btlMax) return outcome::notCompatible;
    if (downgradeAllowed) return outcome::success;
    // This is reached only when downgrades are not allowed: with the target's firmware unknown
    // there is nothing to compare against, so the answer is downgrade.
    if (firmware == TargetFirmware::unknown) return outcome::downgrade;
    // Only major and minor count, one byte each; revision, build and configuration don't.
    const auto key = [](auto major, auto minor) {
        // Example: 2.3 gives 0x0203 and 1.255 gives 0x01FF. A package at 1.255 against a minimum
        // of 2.3 finds 0x01FF < 0x0203, which is a downgrade; equal keys pass.
        return static_cast<unsigned>((static_cast<unsigned>(major) & 0xFFu) << 8 |
                                     (static_cast<unsigned>(minor) & 0xFFu));
    };
    const unsigned packageKey = key(d.version, d.subversion);
    const unsigned targetKey = key(d.versionMin, d.subversionMin);
    return packageKey < targetKey ? outcome::downgrade : outcome::success;
}

JobExchange::JobExchange(UpdateJob& job, PackageState& package, TransportDriver* driver,
                         ThreadLauncher launcher)
    : job_(job), package_(package), driver_(driver), launcher_(std::move(launcher)) {}

JobExchange::~JobExchange() {
    // Ends the job thread before jobThreadEnded_ is destroyed, because the thread's body writes
    // it.
    stopJobThread();
}

bool JobExchange::jobThreadRunning() const {
    // A thread that has returned stays joinable until it is joined, so joinable alone would still
    // count it as running.
    return job_.jobThreadHandle.joinable() && !jobThreadEnded_.load(acquire);
}

int JobExchange::startJobThread() {
    if (job_.jobThreadHandle.joinable()) return job_.startedFlag.load(acquire) != 0 ? 1 : 0;
    job_.startedFlag.store(1, relaxed);
    job_.stopFlag.store(0, relaxed);
    // Without a driver no thread is made and startedFlag stays at 1, so the result is 1.
    if (!driver_) return 1;

    // Reset before launch so that the end of an earlier thread cannot end the wait below.
    jobThreadEnded_.store(false, relaxed);
    TransportDriver* driver = driver_;
    std::atomic<bool>* ended = &jobThreadEnded_;
    UpdateJob& job = job_;
    job_.jobThreadHandle = launchThread(launcher_, [driver, ended, &job] {
        driver->jobThread();
        // This release store pairs with the acquire loads here, so whatever the thread wrote
        // before returning is visible once ended reads true.
        ended->store(true, release);
        // Wakes a wait parked on the change counter; setting the flag alone would not end that
        // wait.
        job.signalChange();
    });
    if (!job_.jobThreadHandle.joinable()) return 1; // nobody would ever answer the wait below

    // A job thread that returns without publishing its state must not keep us here.
    for (;;) {
        // The counter is read before the test, so a change signalled between the test and the wait
        // is not slept through.
        const std::uint64_t seen = job_.changes();
        // The loop waits for the job thread to move startedFlag away from 1, or to return. The
        // result is 0 only if the flag was left at 0.
        if (job_.startedFlag.load(acquire) != 1 || jobThreadEnded_.load(acquire)) break;
        job_.waitForChange(seen);
    }
    return job_.startedFlag.load(acquire) != 0 ? 1 : 0;
}

void JobExchange::stopJobThread() {
    if (!job_.jobThreadHandle.joinable()) return;
    // The job thread acknowledges by clearing stopFlag. The loop below waits for that, or for the
    // thread to return, before joining.
    job_.stopFlag.store(1, release);
    job_.signalChange();
    for (;;) {
        const std::uint64_t seen = job_.changes();
        if (job_.stopFlag.load(acquire) == 0 || jobThreadEnded_.load(acquire)) break;
        job_.waitForChange(seen);
    }
    job_.jobThreadHandle.join();
    job_.stopFlag.store(0, relaxed);
}

int JobExchange::runJob(int code, int chain, std::uint32_t* value1Out, std::uint32_t* value2Out,
                        const std::function<void()>& everySecond) {
    // The code is stored in one byte, so 256 would land as 0; out-of-range codes are refused
    // instead.
    if (code < 0 || code > 0xFF) return -1;
    // try_lock turns a second requester away with -1 instead of blocking it behind a wait that may
    // last long.
    if (!job_.jobMutex.try_lock()) return -1;
    std::lock_guard lock(job_.jobMutex, std::adopt_lock);
    // One slot: a pending job is never replaced, a new request is refused.
    if (job_.jobCode.load(acquire) != 0) return -1;
    // With nobody to take it, a request would stay pending for ever.
    if (code != 0 && !jobThreadRunning()) return -1;

    // request fails only on a closed run. Code 0 requests nothing: the loop ends at its first test
    // and returns the last stored result.
    if (code != 0 && !request(code, chain)) return result::cancelled;
    std::uint32_t ticked = tickCount();
    for (;;) {
        const std::uint64_t seen = job_.changes();
        if (code == 0 || job_.jobCode.load(acquire) == 0) break;
        if (jobThreadEnded_.load(acquire)) {
            // Everything the thread wrote is visible now: it may have finished the job last.
            if (job_.jobCode.load(acquire) == 0) break;
            // Clearing the slot keeps the next runJob or startUpdateJob from being refused as
            // pending.
            job_.jobCode.store(0, relaxed); // withdraw the request nobody will run
            return -1;
        }
        job_.waitForChange(seen);
        // This is checked only after a wake.
        if (everySecond && tickCount() - ticked >= 1000) {
            ticked = tickCount();
            everySecond();
        }
    }
    return storedResult(job_, value1Out, value2Out);
}

int JobExchange::startUpdateJob(JobProgress* progress) {
    if (!progress) return -1;
    if (!job_.jobMutex.try_lock()) return -1;
    std::lock_guard lock(job_.jobMutex, std::adopt_lock);
    if (job_.jobCode.load(acquire) != 0) return -1;
    if (!jobThreadRunning()) return -1;

    // Progress is set to the erase phase before the request, so the first pollJob compares against
    // erase and answers once the job moves on.
    progress->phase = jobPhase(job::erase);
    progress->percent = currentPercent(job_);
    // Chain 1 asks for the chained update; a refusal here means the run was closed.
    return request(job::erase, 1) ? 0 : result::cancelled;
}

bool JobExchange::request(int code, int chain) {
    // This is the same lock close() takes, so a close either comes first and refuses this request,
    // or comes after and returns its code as pending.
    std::lock_guard lock(closeMutex_);
    if (closing_ == Closing::closed) return false;
    // chainFlag is published by the release store of jobCode that follows, for any reader that
    // loads the code with acquire.
    job_.chainFlag.store(static_cast<std::uint8_t>(chain), relaxed);
    job_.jobCode.store(static_cast<std::uint8_t>(code), release);
    job_.signalChange(); // the job thread's pause ends for it
    return true;
}

int JobExchange::close() {
    std::lock_guard lock(closeMutex_);
    // Only open becomes closed; after endClosing, a close leaves the state at ended.
    if (closing_ == Closing::open) closing_ = Closing::closed;
    return job_.jobCode.load(acquire);
}

bool JobExchange::closed() const {
    std::lock_guard lock(closeMutex_);
    return closing_ == Closing::closed;
}

void JobExchange::endClosing() {
    std::lock_guard lock(closeMutex_);
    closing_ = Closing::ended;
}

void JobExchange::reopen() {
    std::lock_guard lock(closeMutex_);
    // Only ended reopens; a run that is still closed stays closed.
    if (closing_ == Closing::ended) closing_ = Closing::open;
}

int JobExchange::pollJob(JobProgress* progress, std::uint32_t* value1Out,
                         std::uint32_t* value2Out) {
    const std::uint32_t t0 = tickCount();
    if (!progress) return -1;
    if (!job_.jobMutex.try_lock()) return -1;
    std::lock_guard lock(job_.jobMutex, std::adopt_lock);

    std::uint8_t k = 0;
    for (;;) {
        const std::uint64_t seen = job_.changes();
        k = job_.jobCode.load(acquire);
        if (k == 0) break;
        // Any difference is news. Example: a caller holding the erase phase at 40 gets an answer
        // as soon as the phase changes or the percentage reaches 41.
        if (jobPhase(k) != progress->phase) break;
        if (currentPercent(job_) != progress->percent) break;
        // The difference is kept in 32 bits, so it survives a wrap of the tick counter: a t0 of
        // 0xFFFFFF00 and a tick of 0x2E8 give 1000.
        const std::uint32_t waited = tickCount() - t0;
        if (waited > pollPatienceMs) break;
        if (jobThreadEnded_.load(acquire)) {
            k = job_.jobCode.load(acquire);
            if (k == 0) break;
            // The job thread is gone with the job unfinished: end it as failed rather than
            // reporting "still running" for ever.
            job_.jobCode.store(0, relaxed);
            progress->phase = 0;
            progress->percent = currentPercent(job_);
            return -1;
        }
        // waited is at most pollPatienceMs here, so the timeout is at least 1 ms. After 400 ms it
        // is 601 ms, which ends just past the patience.
        job_.waitForChange(seen, std::chrono::milliseconds(pollPatienceMs + 1 - waited));
    }
    progress->phase = jobPhase(k);
    progress->percent = currentPercent(job_);
    if (k != 0) return 0;
    return storedResult(job_, value1Out, value2Out);
}

int JobExchange::checkCompatibility() const {
    const SharedDescriptor::Identification target = package_.currentDescriptor.identification();
    return fwup::checkCompatibility(target.descriptor, target.firmware,
                                    package_.downgradeAllowed.load(relaxed));
}

template <class Fits>
std::pair<SharedDescriptor::Identification, bool>
JobExchange::awaitIdentification(Fits fits, unsigned patienceMs) {
    // A single deadline serves all rounds, so wakes for identifications that don't fit do not
    // stretch the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    for (;;) {
        const std::uint64_t seen = job_.changes();
        const SharedDescriptor::Identification now = package_.currentDescriptor.identification();
        if (fits(now)) return {now, true};
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero() || !jobThreadRunning())
            return {now, false};
        // Rounded up, because a remainder under 1 ms would become a zero wait and the loop would
        // spin until the deadline.
        job_.waitForChange(seen, std::chrono::ceil<std::chrono::milliseconds>(left));
    }
}

JobExchange::TargetConfirmation
JobExchange::confirmTarget(const SharedDescriptor::Identification& shown, unsigned patienceMs) {
    // The pass count at the moment of the call; only identifications stored after it can confirm.
    const std::uint64_t before = package_.currentDescriptor.identification().pass;
    const auto [now, confirmed] = awaitIdentification(
        [before](const SharedDescriptor::Identification& id) {
            return id.pass > before && id.confirmed;
        },
        patienceMs);
    if (!confirmed) return {TargetCheck::gone, now};
    const bool same =
        now.firmware == shown.firmware && sameTarget(now.descriptor, shown.descriptor);
    return {same ? TargetCheck::same : TargetCheck::changed, now};
}

SharedDescriptor::Identification JobExchange::identificationAfter(std::uint64_t pass,
                                                                  unsigned patienceMs) {
    return awaitIdentification(
               [pass](const SharedDescriptor::Identification& id) {
                   return id.pass > pass && id.identified;
               },
               patienceMs)
        .first;
}

int JobExchange::classify(int result, std::uint32_t value1, std::uint32_t value2) const {
    return driver_ ? driver_->reportResult(result, value1, value2, 0) : outcome::failure;
}

int JobExchange::startUpdate(JobProgress* progress) {
    return startUpdate(progress, package_.currentDescriptor.identification());
}

int JobExchange::startUpdate(JobProgress* progress,
                             const SharedDescriptor::Identification& target) {
    // The decision needs a target whose identification succeeded, twice in a row alike: fields
    // that a failed identification has just cleared say nothing about it (and the failure was
    // the line's), and one read alone may have been garbled.
    if (driver_ && !(target.identified && target.confirmed)) return outcome::communicationFault;
    // With no driver the identification check is skipped, but a compatibility refusal is still
    // returned before the failure below.
    if (const int r = fwup::checkCompatibility(target.descriptor, target.firmware,
                                               package_.downgradeAllowed.load(relaxed));
        r != outcome::success)
        return r;
    if (!driver_) return outcome::failure;
    // startUpdateJob's 0, -1 or cancelled goes to the driver with zero values.
    return classify(startUpdateJob(progress), 0, 0);
}

int JobExchange::pollUpdate(JobProgress* progress) {
    if (!driver_) return outcome::failure;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    const int q = pollJob(progress, &first, &second);
    return classify(q, first, second);
}

int JobExchange::runJobStep(int code, const std::function<void()>& everySecond) {
    if (!driver_) return outcome::failure;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    const int q = runJob(code, 0, &first, &second, everySecond);
    return classify(q, first, second);
}

int JobExchange::waitConnected(const std::function<void()>& everySecond) {
    return runJobStep(job::waitConnected, everySecond);
}

int JobExchange::waitDisconnected() {
    return runJobStep(job::waitDisconnected);
}

} // namespace fwup
