/*
 * Answers the --info question without writing to the instrument. readInstrumentInfo starts the job
 * thread and waits for the instrument, while a watcher thread stops the engine on an interrupt, on
 * several instruments, or when the limit runs out. It then reads one identification, puts a
 * bootloader back into its application, and either reports why nothing usable answered or judges
 * the package against the bootloader and firmware found. The text helpers format versions and
 * explain refusals and version steps for that report.
 */
#include "engine/instrument_info.h"

#include "driver/report_result.h"
#include "engine/run_result.h"
#include "engine/update_engine.h"
#include "engine/update_sequence.h"
#include "family/device_family.h"
#include "job/thread_launcher.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>

namespace fwup {

namespace {

// How often the wait looks at its limit and at several instruments found.
constexpr unsigned lookIntervalMs = 100;

// config is passed as a view of exactly four chars, including any NUL among them.
std::string versionText(int version, int subversion, int revision, int build,
                        const char (&config)[4]) {
    return formatVersion(version, subversion, revision, build, std::string_view(config, 4), 64);
}

struct Verdict {
    int code; // 0, outcome::notCompatible or outcome::downgrade
    std::string word;
    std::string reason;
};

// code comes from checkCompatibility. notCompatible and downgrade reuse refusalReason, and any
// other code is reported as compatible. Its reason is the bootloader range plus why the version
// check passed: downgrades allowed, no firmware on the instrument, or the package not older than
// the instrument's minimum.
Verdict judge(const UpdateEngine& engine, const ImageDescriptor& d, TargetFirmware firmware,
              int code, bool downgradeAllowed) {
    const std::string range = bootloaderRange(engine, d);
    const std::string package =
        majorMinor(static_cast<std::uint16_t>(d.version), static_cast<std::uint16_t>(d.subversion));
    const std::string minimum = majorMinor(d.versionMin, d.subversionMin);
    if (code == outcome::notCompatible)
        return {code, "not compatible with the bootloader",
                refusalReason(engine, d, firmware, code)};
    if (code == outcome::downgrade)
        return {code, "downgrade refused", refusalReason(engine, d, firmware, code)};
    std::string reason =
        "bootloader " + bootloaderText(engine, d.bootloaderVersion) + " is within " + range;
    if (downgradeAllowed)
        reason += "; downgrades are allowed (-DOWNGRADE)";
    else if (firmware == TargetFirmware::none)
        reason += " and the instrument holds no firmware";
    else
        reason += " and " + package + " is not older than the instrument's minimum " + minimum;
    return {code, "compatible", reason};
}

// Waits for the instrument on the calling thread while a watcher ends the wait, once, when it is
// given up; the close sticks, so one that comes before the wait is asked for still ends it.
int waitForInstrument(UpdateEngine& engine, WaitLimit& limit,
                      const std::function<bool()>& interrupted, const SeveralInstruments& several,
                      bool& wasInterrupted) {
    // done tells the watcher the wait has returned, and stopped records an interrupt. Both are
    // atomics because the watcher and the calling thread share them.
    std::atomic<bool> done{false};
    std::atomic<bool> stopped{false};
    std::thread watcher = launchThread({}, [&] {
        while (!done.load()) {
            const auto next =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(lookIntervalMs);
            if (interrupted()) stopped.store(true);
            // An interrupt, several instruments seen, or the limit running out each stop the
            // engine once and end the watcher. Only an interrupt is kept in stopped, so the caller
            // can tell a cancellation from a timeout.
            if (stopped.load() || several.seen() || limit.runOut()) {
                engine.stop();
                break;
            }
            // Sleeping to a deadline taken before the checks keeps the period at lookIntervalMs,
            // however long the checks take.
            std::this_thread::sleep_until(next);
        }
    });
    // When launchThread gives no joinable thread, no wait is begun and failure is returned.
    if (!watcher.joinable()) return outcome::failure;
    const int result = engine.exchange().waitConnected();
    // done is set before join, so the watcher's loop ends even when nothing stopped the engine.
    done.store(true);
    watcher.join();
    wasInterrupted = stopped.load();
    return result;
}

} // namespace

// Only notCompatible and downgrade get a reason; every other code gives an empty string. A
// downgrade with an unreadable instrument version is explained as possibly newer, since no
// comparison was possible.
std::string refusalReason(const UpdateEngine& engine, const ImageDescriptor& d,
                          TargetFirmware firmware, int code) {
    const std::string package =
        majorMinor(static_cast<std::uint16_t>(d.version), static_cast<std::uint16_t>(d.subversion));
    if (code == outcome::notCompatible)
        return "the package needs bootloader " + bootloaderRange(engine, d) +
               ", the instrument has " + bootloaderText(engine, d.bootloaderVersion);
    if (code != outcome::downgrade) return {};
    if (firmware == TargetFirmware::unknown)
        return "the instrument's firmware version could not be read, so it may be newer than "
               "the package's " +
               package + " (-DOWNGRADE would allow it)";
    return "the instrument's firmware " + instrumentFirmware(d, firmware) +
           " accepts no package older than " + majorMinor(d.versionMin, d.subversionMin) +
           "; the package is " + package;
}

// Compares (major, minor, release flag, |revision|), with build and config ignored. For example,
// package V2.3 revision -1 gives (2,3,0,1) and target V2.3 revision 0 gives (2,3,1,0), so the
// package is older. Revision -2 gives (2,3,0,2), which comes after -1. None or unknown firmware
// gives unknown.
VersionStep versionStep(const ImageDescriptor& d, TargetFirmware firmware) {
    if (firmware != TargetFirmware::present) return VersionStep::unknown;
    // A release candidate (a negative revision) comes before its release.
    const auto key = [](int major, int minor, int revision) {
        return std::tuple(static_cast<std::uint16_t>(major), static_cast<std::uint16_t>(minor),
                          revision < 0 ? 0 : 1, revision < 0 ? -revision : revision);
    };
    const auto package = key(d.version, d.subversion, d.revision);
    const auto target = key(d.targetVersion, d.targetSubversion, d.targetRevision);
    return package > target    ? VersionStep::newer
           : package == target ? VersionStep::same
                               : VersionStep::older;
}

// Only older and same get text; newer and unknown give an empty string, so readInstrumentInfo
// appends nothing for them.
std::string versionStepText(const ImageDescriptor& d, TargetFirmware firmware) {
    const std::string package = packageFirmware(d);
    switch (versionStep(d, firmware)) {
    case VersionStep::older:
        return "installs " + package + " over " + instrumentFirmware(d, firmware) +
               " (older; the instrument allows it)";
    case VersionStep::same:
        return "installs " + package + " again, the version it holds";
    default:
        return {};
    }
}

// Uses the selected family's wording when there is both a driver and a family, and the default
// wording otherwise.
std::string bootloaderText(const UpdateEngine& engine, unsigned version) {
    const DeviceFamily* family = engine.driver() ? engine.driver()->selectedFamily() : nullptr;
    return family ? family->bootloaderText(version) : DeviceFamily::defaultBootloaderText(version);
}

std::string bootloaderRange(const UpdateEngine& engine, const ImageDescriptor& d) {
    // A btlMax of zero means no upper bound, so only the minimum is named with "or later".
    if (d.btlMax == 0) return bootloaderText(engine, d.btlMin) + " or later";
    return bootloaderText(engine, d.btlMin) + " to " + bootloaderText(engine, d.btlMax);
}

// Both parts are masked to 16 bits, e.g. majorMinor(0x10003, 2) gives "V3.2".
std::string majorMinor(unsigned major, unsigned minor) {
    return "V" + std::to_string(major & 0xFFFF) + "." + std::to_string(minor & 0xFFFF);
}

std::string packageFirmware(const ImageDescriptor& d) {
    return versionText(d.version, d.subversion, d.revision, d.build, d.config);
}

std::string instrumentFirmware(const ImageDescriptor& d, TargetFirmware firmware) {
    if (firmware == TargetFirmware::none) return "no firmware";
    if (firmware == TargetFirmware::unknown) return "version unknown";
    return versionText(d.targetVersion, d.targetSubversion, d.targetRevision, d.targetBuild,
                       d.targetConfig);
}

// Order matters: refused access, in use, another instrument and unreachable each mean a
// communication fault and are checked first. Only when none was noticed is the result a
// cancellation, worded by the engine's wait cause or a generic text.
NoInstrument whyNoInstrument(const UpdateEngine& engine) {
    const Notices& notices = engine.notices();
    if (notices.accessWasRefused())
        return {exit_code::communicationFault,
                "the instrument's port may not be opened by this user"};
    if (notices.inUseSeen())
        return {exit_code::communicationFault, "the instrument is in use by another program"};
    if (notices.otherInstrumentSeen())
        return {exit_code::communicationFault,
                "another instrument answers where the instrument was"};
    if (notices.instrumentUnreachable())
        return {exit_code::communicationFault,
                "the instrument answered, but its firmware's data could not be read"};
    const std::string cause = notices.waitCause();
    return {exit_code::cancelled, cause.empty() ? "no instrument answered" : cause};
}

InstrumentInfo readInstrumentInfo(UpdateEngine& engine, WaitLimit& limit,
                                  const std::function<bool()>& interrupted,
                                  const SeveralInstruments& several) {
    InstrumentInfo out;
    JobExchange& exchange = engine.exchange();
    TransportDriver* driver = engine.driver();
    // A non-zero startJobThread is reported with the package message. The job thread is stopped in
    // both cases, so none is left half-started.
    if (!driver || exchange.startJobThread() != 0) {
        exchange.stopJobThread();
        out.found = InstrumentInfo::Found::unusable;
        out.exitCode = exit_code::updateFailed;
        out.problem = driver ? "the firmware package could not be loaded"
                             : "this program has no transport for its product";
        return out;
    }

    bool wasInterrupted = false;
    int result = waitForInstrument(engine, limit, interrupted, several, wasInterrupted);
    // One identification, whole: the versions and whether they were read.
    const SharedDescriptor::Identification target =
        engine.package().currentDescriptor.identification();
    // A negative link mode is taken as the application answering. A bootloader answer counts as
    // success only when its identification is both identified and confirmed; otherwise it becomes
    // a communication fault.
    const bool application = result == outcome::success && driver->getLinkMode() < 0;
    if (result == outcome::success && !application && !(target.identified && target.confirmed))
        result = outcome::communicationFault;
    out.descriptor = target.descriptor;
    out.firmware = target.firmware;
    out.downgradeAllowed = engine.package().downgradeAllowed.load() != 0;
    out.link = engine.currentLink();
    if (application) out.applicationAnswer = driver->applicationAnswer();

    // Leave the instrument as the wizard does when it closes: back in its application.
    exchange.endClosing();
    // Only a positive link mode gets the startApplication step.
    if (driver->getLinkMode() > 0) exchange.runJobStep(job::startApplication);
    exchange.stopJobThread();

    if (application) {
        out.found = InstrumentInfo::Found::application;
        out.exitCode = exit_code::updated;
        out.verdict = "not judged";
        out.reason = "the instrument runs its application; only its bootloader tells whether the "
                     "package fits, and --info does not switch it there";
        return out;
    }
    // Causes are checked in order. Several instruments seen comes before any result code, then
    // communication fault, locked and interrupted. Only otherwise do the notices explain it, with
    // the limit's seconds appended.
    if (result != outcome::success) {
        if (several.seen()) {
            out.exitCode = exit_code::communicationFault;
            out.several = several.entries();
        } else if (result == outcome::communicationFault) {
            out.exitCode = exit_code::communicationFault;
            out.problem = "communication fault while identifying the instrument";
        } else if (result == outcome::targetLocked) {
            out.exitCode = exit_code::targetLocked;
            out.problem = "the instrument is locked";
        } else if (wasInterrupted) {
            out.exitCode = exit_code::cancelled;
            out.problem = "interrupted before the instrument answered";
        } else {
            const NoInstrument why = whyNoInstrument(engine);
            out.exitCode = why.exitCode;
            out.problem = why.reason + " (gave up after " + std::to_string(limit.seconds()) + " s)";
        }
        return out;
    }

    // The returned code drives both the exit code and judge's wording; compatible is true only for
    // outcome::success.
    const int verdictCode =
        checkCompatibility(out.descriptor, out.firmware, out.downgradeAllowed ? 1 : 0);
    const Verdict verdict =
        judge(engine, out.descriptor, out.firmware, verdictCode, out.downgradeAllowed);
    out.found = InstrumentInfo::Found::bootloader;
    out.exitCode = exitCodeFor(verdict.code);
    out.compatible = verdict.code == outcome::success;
    out.verdict = verdict.word;
    out.reason = verdict.reason;
    out.step = versionStep(out.descriptor, out.firmware);
    // A package that fits but is not newer: said with the reason.
    if (const std::string step = versionStepText(out.descriptor, out.firmware);
        out.compatible && !step.empty())
        out.reason += "; the update " + step;
    return out;
}

} // namespace fwup
