#include "engine/run_result.h"

#include "driver/report_result.h"
#include "driver/transport_driver.h"
#include "engine/stages.h"
#include "engine/update_engine.h"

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
    default:
        return exit_code::updateFailed;
    }
}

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
        return "cancelled, or no instrument";
    }
}

std::string phaseName(int jobCode) {
    const std::optional<WritePhase> phase = writePhaseOf(jobCode);
    return phase ? std::string(writePhaseName(*phase)) : "";
}

int resultClass(int code) {
    return code == exit_code::cancelled ? outcome::failure : code;
}

std::string resultMessage(int code, const UpdateReport& update, const UpdateEngine& engine) {
    std::string message = resultText(code);
    if (!update.problem.empty()) message += ": " + update.problem;
    if (const TransportDriver* driver = engine.driver(); update.result != 0 && driver)
        message += ": " + driver->resultText(update.result, update.value1, update.value2,
                                             update.fileChecksum);
    if (update.interrupted) message += ". " + std::string(interruptedWriteNotice);
    return message;
}

} // namespace fwup
