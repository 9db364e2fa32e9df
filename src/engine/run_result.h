#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace fwup {

class UpdateEngine;

// How a run ends, for the process and for scripts: the one vocabulary of results. The outcomes
// the job exchange classifies a job's result into map into it in one place (exitCodeFor).
namespace exit_code {
inline constexpr int updated = 0;
inline constexpr int updateFailed = 1; // also: the job thread could not start
inline constexpr int communicationFault = 2;
inline constexpr int targetLocked = 3;
inline constexpr int notCompatible = 4;
inline constexpr int downgradeRefused = 5;
inline constexpr int cancelled = 6; // closed, aborted, no instrument
// Nothing else went wrong, but a record (--log) could not be written: said after every other
// result, which comes first.
inline constexpr int recordLost = 7;
} // namespace exit_code

// The exit code of a run that ended with `outcome` (report_result.h's classes, the
// compatibility rule's 4 and 5).
int exitCodeFor(int outcome);

// Said after an update whose write was interrupted (a cancel, a failure or a fault between the
// erase and the end of the finish): the instrument stays in its bootloader, which the next run
// needs. Short enough for the window's notice line.
inline constexpr std::string_view interruptedWriteNotice =
    "No working firmware until the update is run again.";

// What a person is told before a close stops an update while the instrument's flash is written,
// in every front end.
inline constexpr std::string_view stopWarning =
    "Stopping now leaves the instrument without working firmware until the update is run again.";

// What a window says in a box before it closes, after the person stopped the write (two lines:
// a box does not wrap them everywhere).
inline constexpr std::string_view stoppedWriteWarning =
    "The update was stopped.\nThe instrument holds no working firmware until the update is run "
    "again.";

// What the last update of a run did, for reports after it: the target's firmware as shown
// before and after it ("" when no update started), and the result of its job (code and values;
// code 0 for success or when none ran).
struct UpdateReport {
    std::string firmwareBefore;
    std::string firmwareAfter;
    int result = 0;
    std::uint32_t value1 = 0;
    std::uint32_t value2 = 0;
    std::uint32_t fileChecksum = 0; // the package's checksum of the verify behind `result`
    // Why nothing was written: no package, or the rule that refused the package; else empty.
    std::string problem;
    // The package is older than the firmware the instrument held, or the same version.
    bool older = false;
    bool same = false;
    // The update job was requested and did not complete: the flash may be erased or half
    // written, and no start command is sent. Not for a locked instrument, which refuses the
    // erase.
    bool interrupted = false;
    // The update job ran to its end: the instrument holds the package.
    bool completed = false;
    // firmwareAfter was read from the instrument after the job; when it was not, it is "" after
    // a completed update (what the instrument says it holds is not known).
    bool readBack = false;
};

// How long each phase of a round took, in seconds: the wait for the instrument, its switch into
// the bootloader, the four steps of the write and the start of its application.
struct PhaseSeconds {
    double waiting = 0;
    double switching = 0;
    double erase = 0;
    double program = 0;
    double verify = 0;
    double finish = 0;
    double start = 0;
};

// One round of an engine's steps with an instrument they identified, from the wait for it to
// its result (and, for the last, the start of its application): what a record says of it.
struct RoundReport {
    int exitCode = exit_code::cancelled;
    std::string message;         // the result in words, with the job's own message
    std::string firmwareBefore;  // as the pages showed it ("" never shown)
    std::string firmwareAfter;   // what the instrument holds afterwards; "" when that is unknown
    bool interrupted = false;    // its write was cut short: no working firmware
    std::string bootloader;      // its bootloader version as identified; "" never
    std::string packageFirmware; // the package's firmware
    std::chrono::system_clock::time_point started{};
    std::chrono::system_clock::time_point ended{};
    PhaseSeconds seconds;
};

// A moment in UTC, as records give it: "2026-12-13T21:04:49Z".
std::string utcText(std::chrono::system_clock::time_point time);

// How a run ended, in words, by its exit code ("updated", "downgrade refused", ...); a cancel
// (6) is "cancelled" where an instrument was found, else "not found".
std::string resultText(int code, bool found = true);

// The update phase job `jobCode` stands for ("erase", "program", "verify", "finish"); "" for
// the other jobs.
std::string phaseName(int jobCode);

// The class of a run's result for scripts: the exit code, with a cancel counted as a failure.
int resultClass(int code);

// The run's result for the person and for scripts: resultText, then why nothing could be updated
// or the failed job's own message, and what an interrupted write left.
std::string resultMessage(int code, const UpdateReport& update, const UpdateEngine& engine,
                          bool found = true);

} // namespace fwup
