#include "driver/job_loop.h"

#include "image/firmware_image.h"
#include "link/device_directory.h"
#include "platform/clock.h"
#include "platform/text.h"

#include <cstring>

namespace fwup {

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
constexpr auto acquire = std::memory_order_acquire;
constexpr auto release = std::memory_order_release;
} // namespace

void JobLoopDriver::clearJobState() {
    UpdateJob& job = context().job;
    // A job still pending when the thread ends has not succeeded: its requester must read
    // -1, not the 0 of a cleared record.
    const bool pending = job.jobCode.load(acquire) != 0;
    job.jobResult.store(pending ? result::cancelled : 0, relaxed);
    job.jobCode.store(0, release);
    job.chainFlag.store(0, relaxed);
    job.doneCount = job.totalCount = job.value1 = job.value2 = 0;
    firstAnswer_.reset();
    resetTarget();
    context().package.currentDescriptor.reset();
}

int JobLoopDriver::jobThread() {
    DriverContext& ctx = context();
    UpdateJob& job = ctx.job;

    clearJobState();
    selectFamily();
    prepareLink();
    std::unique_ptr<FirmwareImage> image =
        loadFirmwarePackage(ctx.resources, ctx.words, this, ctx.package);
    startLink();

    // A device that comes or goes ends the pause: a wait for the target to go or come learns it
    // at once.
    const std::uint64_t listening = ctx.devices.subscribe([this, &job] {
        busChanged_.store(true);
        job.signalChange();
    });
    looping_ = true;
    job.startedFlag.store(image ? 0 : -1, release);
    job.signalChange();

    while (job.stopFlag.load(acquire) == 0)
        runPass(image.get());

    looping_ = false;
    ctx.devices.unsubscribe(listening);
    closeLink();
    instrument_.reset();
    instrumentClaimed_ = false;
    image.reset();
    clearJobState();
    job.stopFlag.store(0, release);
    job.signalChange();
    return 0;
}

bool JobLoopDriver::takeInstrument(const DeviceIdentity& device) {
    if (instrument_) return true;
    // Where the system knows no place (wine's HID devices), the node stands for it.
    instrument_ = takeInstrumentLock(
        device.location.empty() ? device.path : device.location + "/" + device.serial);
    if (!instrument_) context().notices.opened(device.path, device.usb, OpenResult::inUse);
    return instrument_ != nullptr;
}

void JobLoopDriver::instrumentOpened(bool claimed) {
    instrumentClaimed_ = instrumentClaimed_ || claimed;
    if (!instrumentClaimed_) instrument_.reset();
}

bool JobLoopDriver::answersAsBefore(const std::string& devicePath) {
    SharedDescriptor& descriptor = context().package.currentDescriptor;
    const ImageDescriptor d = descriptor.get();
    const std::string name(d.targetName, strnlen(d.targetName, sizeof d.targetName));
    if (firstAnswer_.same(name, d.bootloaderVersion)) return true;
    descriptor.forgetTarget();
    context().notices.otherInstrument(
        devicePath, "The device at " + devicePath + " answers as another instrument (\"" +
                        printable(name) + "\") than the one being updated; waiting for that one.");
    return false;
}

void JobLoopDriver::runPass(FirmwareImage* image) {
    UpdateJob& job = context().job;
    watchLink();
    const LinkState link = linkState();
    const std::uint8_t code = job.jobCode.load(acquire);
    const bool chain = job.chainFlag.load(relaxed) != 0;
    int result = 0;
    std::uint8_t next = 0;

    // Jobs 11 and 12 wait for the target to come or go; the others end in the pass. A target
    // has come once what it said has been read twice alike. It has gone when the system says so
    // (a departure, a link that is no more) or when two identifications in a row went
    // unanswered: one lost or garbled answer is no departure. Between its identifications the
    // last one stands.
    if (code != job::waitDisconnected) unansweredWhileThere_ = 0;
    if (code == job::waitConnected || code == job::waitDisconnected) {
        const bool departed = takeDeparture();
        const bool asked = mayTalk(link);
        const bool connected = asked ? identifyNow(link) : isTargetConnected() != 0;
        if (code == job::waitConnected && !(connected && identificationConfirmed())) next = code;
        if (code == job::waitDisconnected)
            unansweredWhileThere_ = asked && !connected ? unansweredWhileThere_ + 1 : 0;
        const bool gone = departed || (!connected && (!asked || unansweredWhileThere_ >= 2));
        if (code == job::waitDisconnected && !gone) next = code;
    } else if (code == job::none) {
        if (mayTalk(link)) identifyNow(link);
    } else if (!link.ready || code > job::startApplication)
        result = result::cancelled; // nothing to talk to, or no such job
    else if (!link.identified)
        result = result::noAnswer; // there, but it has not said who it is
    else if (link.paced && !mayTalk(link))
        next = code; // its turn comes with the pause
    else if (!beginStep(code))
        result = result::cancelled; // a cancel came before it: nothing it would send goes out
    else {
        result = runStep(code, image);
        talked(link);
        if (chain && result == 0) next = job::chainedAfter(code);
    }
    const std::uint8_t left = settle(code, result, next);
    // Only now: a cancel that a step writing the flash saw is taken above, with no abort after
    // the step either.
    endStep();
    pause(link, left);
}

bool JobLoopDriver::mayTalk(const LinkState& link) const {
    return link.ready && Clock::now() >= talkDue_;
}

bool JobLoopDriver::identifyNow(const LinkState& link) {
    const bool connected = identify();
    talked(link);
    // Someone may wait for what it read (the confirmation, the version after an update).
    context().job.signalChange();
    return connected;
}

void JobLoopDriver::talked(const LinkState& link) {
    talkDue_ = Clock::now() + std::chrono::milliseconds(link.pauseMs);
}

void JobLoopDriver::linkOpened() {
    talkDue_ = Clock::now();
}

std::uint8_t JobLoopDriver::settle(std::uint8_t code, int result, std::uint8_t next) {
    UpdateJob& job = context().job;
    if (job.cancelFlag.load(acquire)) {
        takeCancel();
        return 0;
    }
    if (code == 0) return 0;
    job.jobResult.store(result, relaxed);
    job.jobCode.store(next, release);
    job.signalChange();
    return next;
}

void JobLoopDriver::takeCancel() {
    // The cancel is for whatever is pending now: also a request written during an idle pass,
    // which this pass has not run yet.
    UpdateJob& job = context().job;
    job.cancelFlag.store(0, release);
    if (job.jobCode.load(acquire) != 0) {
        job.jobResult.store(result::cancelled, relaxed);
        job.jobCode.store(0, release);
        job.signalChange();
    }
}

void JobLoopDriver::pause(const LinkState& link, std::uint8_t left) {
    UpdateJob& job = context().job;
    const bool step = left >= job::erase && left <= job::startApplication;
    if (step && !(link.ready && link.paced)) return;
    const Clock::time_point until =
        link.ready ? talkDue_ : Clock::now() + std::chrono::milliseconds(link.pauseMs);
    for (;;) {
        const std::uint64_t seen = job.changes();
        if (job.stopFlag.load(acquire) != 0) return;
        if (job.cancelFlag.load(acquire) != 0) {
            takeCancel();
            return;
        }
        if (job.jobCode.load(acquire) != left || busChanged_.exchange(false)) return;
        const Clock::time_point now = Clock::now();
        if (now >= until) return;
        job.waitForChange(seen, std::chrono::ceil<std::chrono::milliseconds>(until - now));
    }
}

bool JobLoopDriver::identificationConfirmed() const {
    return getLinkMode() < 0 || context().package.currentDescriptor.identification().confirmed;
}

bool JobLoopDriver::beginStep(std::uint8_t code) {
    std::lock_guard lock(stepMutex_);
    if (context().job.cancelFlag.load(acquire)) return false;
    writingFlash_ = job::writesFlash(code);
    return true;
}

void JobLoopDriver::endStep() {
    std::lock_guard lock(stepMutex_);
    writingFlash_ = false;
}

void JobLoopDriver::cancelJob() {
    UpdateJob& job = context().job;
    if (job.jobCode.load(acquire) == 0) return;
    job.cancelFlag.store(1, release);
    job.signalChange(); // a pause ends for it
    // Keep aborting until the loop has taken the flag: a transfer may start after an abort. A
    // step that writes the flash comes to its end by itself, seeing the flag.
    while (job.cancelFlag.load(acquire) && looping_.load()) {
        {
            std::lock_guard lock(stepMutex_);
            if (!writingFlash_) abortIo();
        }
        sleepMs(1);
    }
}

} // namespace fwup
