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
    std::string problem;            // why nothing could be updated at all (no package), else empty
    // The update job was requested and did not complete: the flash may be erased or half
    // written, and no start command is sent. Not for a locked instrument, which refuses the
    // erase.
    bool interrupted = false;
};

// A moment in UTC, as records give it: "2026-12-13T21:04:49Z".
std::string utcText(std::chrono::system_clock::time_point time);

// How a run ended, in words, by its exit code ("updated", "downgrade refused", ...).
std::string resultText(int code);

// The update phase job `jobCode` stands for ("erase", "program", "verify", "finish"); "" for
// the other jobs.
std::string phaseName(int jobCode);

// The class of a run's result for scripts: the exit code, with a cancel counted as a failure.
int resultClass(int code);

// The run's result for the person and for scripts: resultText, then why nothing could be updated
// or the failed job's own message, and what an interrupted write left.
std::string resultMessage(int code, const UpdateReport& update, const UpdateEngine& engine);

} // namespace fwup
