/*
 * Maps the job exchange's outcomes onto the run's exit codes and turns those codes into the words
 * and timestamps that reports and records give. exitCodeFor is the only bridge from outcomes to
 * exit codes. resultText, resultClass and resultMessage work on exit codes alone, and
 * resultMessage asks the engine's transport driver to word a failed job's own result.
 */
#include "engine/run_result.h"

#include "driver/report_result.h"
#include "driver/transport_driver.h"
#include "engine/stages.h"
#include "engine/update_engine.h"

#include <cstdio>

namespace fwup {

int exitCodeFor(int outcome) {
    switch (outcome) {
    case outcome::success:
        return exit_code::updated;
    case outcome::failure:
        return exit_code::updateFailed;
    case outcome::communicationFault:
        return exit_code::communicationFault;
    case outcome::targetLocked:
        return exit_code::targetLocked;
    case outcome::notCompatible:
        return exit_code::notCompatible;
    case outcome::downgrade:
        return exit_code::downgradeRefused;
    // Any other outcome counts as a failed update (1), never as a cancel.
    default:
        return exit_code::updateFailed;
    }
}

std::string utcText(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Only whole seconds are kept, because flooring drops the fraction: 21:04:49.9 is written as
    // 21:04:49.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    // The time of day is what remains after the day's midnight. The buffer holds the format's 20
    // characters with room to spare.
    const hh_mm_ss clock{seconds - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::string resultText(int code, bool found) {
    switch (code) {
    case exit_code::updated:
        return "updated";
    case exit_code::updateFailed:
        return "update failed";
    case exit_code::communicationFault:
        return "communication fault";
    case exit_code::targetLocked:
        return "instrument locked";
    case exit_code::notCompatible:
        return "not compatible with the bootloader";
    case exit_code::downgradeRefused:
        return "downgrade refused";
    case exit_code::recordLost:
        return "updated, but the record could not be written";
    default:
        // Both cancelled (6) and any unknown code land here; `found` picks between the two words.
        return found ? "cancelled" : "not found";
    }
}

std::string phaseName(int jobCode) {
    const std::optional<WritePhase> phase = writePhaseOf(jobCode);
    return phase ? std::string(writePhaseName(*phase)) : "";
}

int resultClass(int code) {
    // A cancel (6) becomes outcome::failure, and every other exit code passes through unchanged.
    return code == exit_code::cancelled ? outcome::failure : code;
}

std::string resultMessage(int code, const UpdateReport& update, const UpdateEngine& engine,
                          bool found) {
    std::string message = resultText(code, found);
    if (!update.problem.empty()) message += ": " + update.problem;
    // The driver words the job's result only when a job failed (result non-zero) and the engine
    // has a driver.
    if (const TransportDriver* driver = engine.driver(); update.result != 0 && driver)
        message += ": " + driver->resultText(update.result, update.value1, update.value2,
                                             update.fileChecksum);
    if (update.interrupted) message += ". " + std::string(interruptedWriteNotice);
    return message;
}

} // namespace fwup
