/*
 * Puts a run's exit code and its failed job into words for the person and for scripts. resultText
 * names the exit code, phaseName names the job, and resultMessage joins the exit code's words, the
 * report's problem, the driver's text for a nonzero job result and the notice about an interrupted
 * write, in that order.
 */
#include "app/run_result.h"

#include "driver/transport_driver.h"
#include "driver/update_job.h"

namespace fwup {

std::string resultText(int code) {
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
    default:
        // Every code not listed, exit_code::cancelled among them, falls here.
        return "cancelled, or no instrument";
    }
}

std::string phaseName(int jobCode) {
    switch (jobCode) {
    case job::erase:
        return "erase";
    case job::program:
        return "program";
    case job::verify:
        return "verify";
    case job::finish:
        return "finish";
    default:
        return "";
    }
}

int resultClass(int code) {
    // Only a cancel is remapped, to outcome::failure; every other code passes through unchanged.
    return code == exit_code::cancelled ? outcome::failure : code;
}

std::string resultMessage(int code, const UpdateSequence::UpdateReport& update,
                          const TransportDriver* driver) {
    std::string message = resultText(code);
    if (!update.problem.empty()) message += ": " + update.problem;
    // The driver's text comes only for a nonzero job result and a non-null driver, giving for
    // instance "update failed: <problem>: <driver text>. <notice>".
    if (update.result != 0 && driver)
        message += ": " + driver->resultText(update.result, update.value1, update.value2,
                                             update.fileChecksum);
    if (update.interrupted) message += ". " + std::string(interruptedWriteNotice);
    return message;
}

} // namespace fwup
