#include "recovery_case.h"

#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/sim_process.h"

#include <csignal>
#include <memory>
#include <sstream>

namespace fwup::test {

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The updater answering every page, JSON events on standard output; with the simulator's port
// or, for a USB instrument, its testbed in view.
std::unique_ptr<ChildProcess> startUpdater(const ProductUnderTest& product, const SimProcess& sim) {
    std::vector<std::string> words{product.updater, "--yes", "--json"};
    if (!sim.port().empty()) words.insert(words.end(), {"--port", sim.port()});
    return std::make_unique<ChildProcess>(words, ChildProcess::Input::none,
                                          sim.port().empty() ? sim.preloadEnvironment()
                                                             : std::vector<std::string>{});
}

// The simulator's options that interrupt at `position` in the way the instrument takes part.
std::vector<std::string> interruptionOptions(Interruption interruption, const Position& position) {
    switch (interruption) {
    case Interruption::powerCut:
        return {"--cut-at", position.name()};
    case Interruption::unplugged:
        return {"--fault",
                "unplug@" + (position.place == Position::atBlock ? std::to_string(position.block)
                                                                 : position.name())};
    default:
        return {"--hold-at", position.name()};
    }
}

int signalOf(Interruption interruption) {
    return interruption == Interruption::killed        ? SIGKILL
           : interruption == Interruption::interrupted ? SIGINT
                                                       : SIGTERM;
}

void logRun(std::ostringstream& log, const char* what, int exitCode, const ChildProcess& updater,
            const std::string& summary) {
    log << "--- " << what << ": exit " << exitCode << "\n"
        << updater.output() << updater.errors() << "--- simulator:\n"
        << summary;
}

} // namespace

std::string_view interruptionName(Interruption interruption) {
    switch (interruption) {
    case Interruption::killed:
        return "killed";
    case Interruption::interrupted:
        return "sigint";
    case Interruption::terminated:
        return "sigterm";
    case Interruption::powerCut:
        return "powerCut";
    case Interruption::unplugged:
        return "unplugged";
    }
    return "?";
}

std::string Position::name() const {
    return place == duringErase    ? "erase"
           : place == beforeFinish ? "finish"
                                   : "block:" + std::to_string(block);
}

std::uint32_t programBlocks(const ProductUnderTest& product) {
    // "fwpkg info": one "FIRST LAST SIZE" line a region, then "total SIZE".
    std::istringstream info(runProgram({FWPKG_PATH, "info", product.package}).out);
    std::uint32_t blocks = 0;
    std::string first, last;
    std::uint64_t size = 0;
    while (info >> first >> last >> size && first != "total")
        blocks += static_cast<std::uint32_t>((size + product.blockBytes - 1) / product.blockBytes);
    return blocks;
}

std::vector<std::string> RecoveryOutcome::problems() const {
    std::vector<std::string> found;
    if (claimedSuccess) found.push_back("the interrupted run claimed success");
    if (sealOnIncompleteFlash)
        found.push_back("the interrupted run left a seal on incomplete flash");
    if (!interruptedAsMeant)
        found.push_back("the interruption did not fall, or the run did not end, as meant");
    if (!rerunCompleted) found.push_back("the run after it did not complete the update");
    return found;
}

RecoveryOutcome runRecoveryCase(const ProductUnderTest& product, Interruption interruption,
                                const Position& position) {
    RecoveryOutcome outcome;
    std::ostringstream log;
    ScratchDir dir;
    const std::string flashFile = dir.file("flash.bin");
    std::vector<std::string> simWords = product.sim;
    simWords.insert(simWords.end(), {"--flash", flashFile});
    const bool instrumentGoes =
        interruption == Interruption::powerCut || interruption == Interruption::unplugged;

    // The interrupted run, from the application the simulator installs.
    std::vector<std::string> interrupting = simWords;
    const std::vector<std::string> where = interruptionOptions(interruption, position);
    interrupting.insert(interrupting.end(), where.begin(), where.end());
    auto sim = std::make_unique<SimProcess>(interrupting);
    if (sim->port().empty() && sim->testbed().empty()) {
        outcome.log = "the simulator did not start";
        return outcome;
    }
    // The old application, complete: made by the simulator before it said where it is.
    const std::string before = readFileBytes(flashFile);
    {
        auto updater = startUpdater(product, *sim);
        // Where only the updater is interrupted, the instrument holds there: the updater waits
        // for its answer when the signal comes.
        const bool held = instrumentGoes || sim->waitForLine("HELD");
        if (!instrumentGoes) updater->signal(signalOf(interruption));
        const int exitCode = updater->wait(60000);
        // Only the result event of a successful update says "updated".
        outcome.claimedSuccess = exitCode == 0 || has(updater->output(), "\"message\":\"updated\"");
        std::string summary;
        if (instrumentGoes) {
            // Gone for good: the line closed (the RS simulator ends with it), or off the bus.
            if (sim->port().empty() || sim->wait(10000) == -1) sim->stop();
            summary = sim->summary();
            sim.reset();
        }
        // Killed, the updater ends by the signal; SIGINT and SIGTERM cancel (6); without its
        // instrument it fails by itself (wait() gives -1 for one it had to kill).
        switch (interruption) {
        case Interruption::killed:
            outcome.interruptedAsMeant = held && exitCode == -1;
            break;
        case Interruption::interrupted:
        case Interruption::terminated:
            outcome.interruptedAsMeant = held && exitCode == 6;
            break;
        case Interruption::powerCut:
            outcome.interruptedAsMeant = exitCode > 0 && has(summary, "result: power cut");
            break;
        case Interruption::unplugged:
            outcome.interruptedAsMeant = exitCode > 0 && has(summary, "result: unplugged");
            break;
        }
        logRun(log,
               ("interrupted (" + std::string(interruptionName(interruption)) + " at " +
                position.name() + ")")
                   .c_str(),
               exitCode, *updater, summary);
    }
    // A seal is only ever on a whole application: the old one, or the package.
    const std::string left = readFileBytes(flashFile);
    outcome.sealOnIncompleteFlash =
        left.ends_with(sealText) && left != before && left != updatedFlash(product);

    // Once more: the same instrument, powered again or plugged in again where it went.
    if (!sim) sim = std::make_unique<SimProcess>(simWords);
    auto updater = startUpdater(product, *sim);
    const int exitCode = updater->wait(120000);
    sim->stop();
    const std::string summary = sim->summary();
    outcome.rerunCompleted = exitCode == 0 && readFileBytes(flashFile) == updatedFlash(product) &&
                             has(summary, "result: updated") && has(summary, "started: yes");
    logRun(log, "run again", exitCode, *updater, summary);
    outcome.log = log.str();
    return outcome;
}

} // namespace fwup::test
