#pragma once

#include "driver/report_result.h"
#include "driver/update_job.h"
#include "image/image_descriptor.h"
#include "job/thread_launcher.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace fwup {

class TransportDriver;
struct PackageState;

// What the requester knows about the job it follows: its phase (0 once it has ended) and the
// percentage of the running phase.
struct JobProgress {
    std::uint8_t phase = 0;
    std::uint8_t percent = 0;
};

// The phase a job code stands for: codes 1 to 7 are their own phase, everything else is 0.
std::uint8_t jobPhase(int code);

// 0 when the package may be written to the target `d` describes, 4 when it does not fit the
// target's bootloader, 5 when it would be a downgrade (lifted by downgradeAllowed). A target whose
// firmware version could not be read is refused as a downgrade would be; one that holds no
// firmware has no minimum to keep.
int checkCompatibility(const ImageDescriptor& d, TargetFirmware firmware, int downgradeAllowed);

// The requester's side of the one-slot exchange with the driver's job thread. Used only on the
// update sequence's thread; the job thread sees nothing of it but the UpdateJob fields.
//
// One exchange per UpdateJob: it owns the job thread it starts (in UpdateJob::jobThreadHandle)
// and stops it when destroyed.
class JobExchange {
public:
    // `driver` may be null (no transport matched): then nothing is started or requested and every
    // job step reports failure.
    JobExchange(UpdateJob& job, PackageState& package, TransportDriver* driver,
                ThreadLauncher launcher = {});
    ~JobExchange();
    JobExchange(const JobExchange&) = delete;
    JobExchange& operator=(const JobExchange&) = delete;

    // Starts the driver's job thread and waits until it is ready. 0 when ready; 1 when there is
    // no driver, no firmware package, the thread could not be created, or it ended without
    // saying whether it is ready.
    int startJobThread();
    // Asks the job thread to end, waits for its acknowledgement and joins it.
    void stopJobThread();

    // Requests job `code` and waits until it has ended; returns its result. -1 at once when the
    // exchange is busy (another request holds it, or a job is pending), when no job thread runs
    // to take the request, or when the run has been closed. Code 0 only reads back the last
    // result.
    int runJob(int code, int chain, std::uint32_t* value1Out, std::uint32_t* value2Out,
               const std::function<void()>& everySecond = {});
    // Requests the chained update (erase, program, verify, finish) without waiting. 0 when it
    // has been requested, -1 otherwise.
    int startUpdateJob(JobProgress* progress);
    // Looks at the running job: returns as soon as its phase or percentage differs from
    // `progress` or it has ended, else after about a second. 0 while it runs, its result when
    // it has ended, -1 when the exchange is busy or progress is missing.
    int pollJob(JobProgress* progress, std::uint32_t* value1Out, std::uint32_t* value2Out);

    // The compatibility rule on the current identification and the "-DOWNGRADE" flag.
    int checkCompatibility() const;

    // What the instrument answers once the user has confirmed, against what the pages showed.
    enum class TargetCheck {
        same,    // two identifications in a row read what the pages showed
        changed, // two in a row read another instrument, or other versions
        gone,    // none that two in a row agree on came within the patience
    };
    struct TargetConfirmation {
        TargetCheck check = TargetCheck::gone;
        SharedDescriptor::Identification target; // the identification to decide on
    };
    // Waits up to patienceMs for an identification made from now on that agrees with the one
    // before it, and compares it with `shown`. The job thread identifies while no job is pending.
    TargetConfirmation confirmTarget(const SharedDescriptor::Identification& shown,
                                     unsigned patienceMs);
    // Waits up to patienceMs for a successful identification stored after the one counted `pass`
    // (SharedDescriptor::Identification::pass) and returns it: what the job thread's idle pass
    // reads after an update (a read that failed, garbled or unanswered, read no version). The
    // last one stored when none comes in time.
    SharedDescriptor::Identification identificationAfter(std::uint64_t pass, unsigned patienceMs);

    // Job steps: each returns an outcome (see report_result.h), never showing a message.
    // startUpdate checks compatibility first, on `target` (by default the last identification),
    // which must be one that succeeded and agreed with the one before it; anything else is a
    // communication fault, and nothing is requested then.
    int startUpdate(JobProgress* progress);
    int startUpdate(JobProgress* progress, const SharedDescriptor::Identification& target);
    int pollUpdate(JobProgress* progress);
    // `everySecond`, where given, is called about once a second while the wait goes on.
    int waitConnected(const std::function<void()>& everySecond = {});
    int waitDisconnected();
    // Runs a job that needs no progress (switch to bootloader, start application).
    int runJobStep(int code, const std::function<void()>& everySecond = {});

    // A close of the run: from now on every job requested ends at once as cancelled (-1; the
    // job thread is asked for nothing), until the steps reach their end (endClosing). Decided
    // under the same lock as every request, so a close is either seen by a request or finds its
    // job pending. Returns the job pending at that moment (0: none), which the caller cancels
    // where it should stop. Any thread; after endClosing it changes nothing.
    int close();
    bool closed() const;
    // The steps have reached their end: from now on a close refuses nothing, so that the start of
    // the application there runs. The next run (reopen) takes closes again.
    void endClosing();
    void reopen();

    UpdateJob& job() const { return job_; }
    TransportDriver* driver() const { return driver_; }

private:
    enum class Closing { open, closed, ended };
    // Stores job `code` as requested, unless the run has been closed; false then.
    bool request(int code, int chain);

    bool jobThreadRunning() const;
    // Waits up to patienceMs, while the job thread runs, for an identification that `fits`
    // (woken by each one stored); the last one read, and whether it fits.
    template <class Fits>
    std::pair<SharedDescriptor::Identification, bool> awaitIdentification(Fits fits,
                                                                          unsigned patienceMs);
    int classify(int result, std::uint32_t value1, std::uint32_t value2) const;

    UpdateJob& job_;
    PackageState& package_;
    TransportDriver* driver_;
    ThreadLauncher launcher_;
    // Set by the wrapper around the driver's jobThread when it returns, so that no wait here
    // outlives the thread. The thread never outlives us: we join it at the latest when destroyed.
    std::atomic<bool> jobThreadEnded_{false};
    mutable std::mutex closeMutex_;
    Closing closing_ = Closing::open; // guarded by closeMutex_
};

} // namespace fwup
