#pragma once

#include "driver/identification.h"
#include "driver/transport_driver.h"
#include "platform/instrument_lock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace fwup {

class FirmwareImage;

// The job loop every transport runs on its job thread, written once: start-up (the job state
// zeroed, the family chosen, the package loaded, readiness published), one pass after the other
// until stopFlag (watch the link, run the pending job or identify while idle, then the cancel
// hand-shake or the job's end, then the pause), and shut-down. A transport supplies the hooks:
// how it watches its link, how it identifies the target, what each job does on it, how long it
// pauses and how a cancel aborts its I/O.
//
// The pause is the link's cadence of talking to the target: it is identified (and a running
// application is talked to at all) no sooner than a pause after it was last talked to. Nothing
// else waits for it: a job ends as soon as its pass has run it; a chained step, or one asked for,
// runs at once; a cancel, a request, a stop and the system's word that a device came or went end
// the pause (the next pass looks, and talks only when the cadence allows).
//
// A cancel never cuts a transfer that writes the flash: while an erase, program or finish step
// runs, it only sets the flag. The program step stops at the next block boundary (writeImage),
// the block in flight answered; an erase and a finish end when their answer has come or its wait
// has run out. The loop then ends the job with -1, and no further step of the chain starts.
class JobLoopDriver : public TransportDriver {
public:
    using TransportDriver::TransportDriver;

    int jobThread() override;
    // Sets cancelFlag and, unless the step running writes the flash, keeps aborting the link's
    // pending I/O until the loop has taken the flag; does nothing while no job is pending.
    void cancelJob() final;

protected:
    // The pauses every transport keeps: a bootloader is identified about ten times a second, and
    // while the target is not there it is looked for again and again.
    static constexpr unsigned bootloaderPauseMs = 100;
    static constexpr unsigned searchPauseMs = 10;

    // How the link stands at the start of a pass: whether the target can be talked to, whether
    // it has been identified since the link was made (only then do jobs 1 to 7 run on it: after a
    // device came back, nothing is written before it has said who it is), and how long the pass
    // pauses.
    struct LinkState {
        bool ready = false;
        bool identified = false;
        unsigned pauseMs = searchPauseMs;
        // Every exchange with the target keeps the pause, not only its identification: a running
        // application is asked no more often than once a pause, also to switch.
        bool paced = false;
    };

    // Start-up, before the package is loaded: the link's defaults and its first listing.
    virtual void prepareLink() = 0;
    // Start-up, after the package is loaded: the first look at the link.
    virtual void startLink() = 0;
    // The first thing of every pass: keep the link open, or check that the device is still
    // there, or look for it.
    virtual void watchLink() = 0;
    virtual LinkState linkState() const = 0;
    // The identification of idle passes and of jobs 11 and 12 on a ready link; true when the
    // target is connected afterwards. isTargetConnected answers what the last one found: the
    // passes of jobs 11 and 12 between two identifications go by it.
    virtual bool identify() = 0;
    // Jobs 1 to 7 on a ready link: erase, program, finish, blank check, verify, switch to the
    // bootloader, start the application. Returns the job's result.
    virtual int runStep(int code, FirmwareImage* image) = 0;
    // Makes the link's pending transfers give up; called from another thread by cancelJob, never
    // while a step that writes the flash runs.
    virtual void abortIo() = 0;
    // Shut-down: closes the link and empties its table.
    virtual void closeLink() = 0;
    // Forgets the target (start-up and shut-down).
    virtual void resetTarget() = 0;
    // True once after the target that was connected has left, even when another one has taken
    // its place since (an instrument restarting into its bootloader comes back at once, under
    // other USB ids): a wait for the target to go (job 12) ends on it. Taken in every pass of
    // jobs 11 and 12. A transport whose target can only be seen gone needs none.
    virtual bool takeDeparture() { return false; }
    // Whether what the last identification read may be shown and decided on: it read the same as
    // the one before it (one read alone may be garbled in ways no checksum sees). A target that
    // runs its application has no versions to confirm.
    virtual bool identificationConfirmed() const;

    // Before the claim of a USB instrument `device` (by its place and serial number): takes it
    // for this run, until the job thread ends, so that no other updater starts on it while it
    // restarts into its bootloader and back. False, said as a device in use, while another run
    // holds it; nothing is opened then and the instrument is looked for again later. True at
    // once once taken. (A serial port needs none: the run holds it open throughout, and its
    // claim keeps everyone else off.)
    bool takeInstrument(const DeviceIdentity& device);
    // After the open that followed takeInstrument: whether it was claimed. Until the first claim
    // an open that failed (no rights, gone again) lets the instrument go again.
    void instrumentOpened(bool claimed);
    // A device was found and claimed (or a port opened): it may be talked to at once, whatever
    // the cadence of the one before.
    void linkOpened();

    // After each identification of the instrument's bootloader: true when it says it is what it
    // said the first time in this run. Otherwise what was read is forgotten and the user told
    // that the device at `devicePath` is another instrument; the run waits for its own.
    bool answersAsBefore(const std::string& devicePath);

private:
    using Clock = std::chrono::steady_clock;

    void runPass(FirmwareImage* image);
    void clearJobState();
    // Whether the target may be talked to now (the link's pause since it was last talked to).
    bool mayTalk(const LinkState& link) const;
    bool identifyNow(const LinkState& link);
    // After talking to the target: the next identification is due a pause later.
    void talked(const LinkState& link);
    // The cancel hand-shake, or the end of the pass's job: the code left pending.
    std::uint8_t settle(std::uint8_t code, int result, std::uint8_t next);
    // A cancel ends whatever job is pending now.
    void takeCancel();
    // Until the next pass: the link's pause (until the target may be talked to again; while it is
    // not there, the search's), ended early by a stop, a cancel (taken here), a job other than
    // `left` asked for, or the system's word that a device came or went. None when `left` is a
    // step that may run at once.
    void pause(const LinkState& link, std::uint8_t left);
    // Before step `code`: false when a cancel has come (the step is not started, so nothing it
    // would send goes out); otherwise notes whether the step writes the flash, until endStep at
    // the end of the pass.
    bool beginStep(std::uint8_t code);
    void endStep();

    std::atomic<bool> looping_{false};    // the loop is there to take a cancel
    std::atomic<bool> busChanged_{false}; // the system said a device came or went
    Clock::time_point talkDue_{};         // job thread: when the target may next be talked to
    // Job thread: identifications in a row that a target being waited on to leave did not answer.
    int unansweredWhileThere_ = 0;
    // Orders cancelJob's aborts with the start and end of a step: once a step that writes the
    // flash has begun, no abort is under way and none comes until it has ended.
    std::mutex stepMutex_;
    bool writingFlash_ = false;                  // guarded by stepMutex_
    std::unique_ptr<InstrumentLock> instrument_; // job thread: taken by this run
    bool instrumentClaimed_ = false;             // job thread: claimed once since taken
    FirstAnswer firstAnswer_;                    // job thread
};

} // namespace fwup
