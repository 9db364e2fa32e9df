#pragma once

#include "engine/engine_input.h"
#include "engine/engine_observer.h"
#include "engine/run_result.h"
#include "job/job_exchange.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fwup {

class UpdateEngine;

// How long each phase of the update weighs on the progress bar (string 405, "E;P;V"): erase and
// verify in seconds (they report no progress of their own), programming as a weight for its
// reported percentage.
struct ProgressWeights {
    std::uint32_t erase = 0;
    std::uint32_t program = 1;
    std::uint32_t verify = 0;
};

// Reads "%u;%u;%u". Anything else (missing entry, fewer numbers, a sign, a number beyond 32
// bits, or three zeros, which would leave nothing to divide by) gives the defaults 0;1;0.
ProgressWeights parseProgressWeights(const std::optional<std::string>& text);

// The percentage the bar shows in `phase` (1 erase, 2 program, 5 verify): erase and verify
// advance with the whole seconds spent in them, programming with the job's own percentage.
// Other phases keep `previous`.
std::uint32_t progressPercent(const ProgressWeights& weights, std::uint8_t phase,
                              std::uint8_t percent, std::uint32_t elapsedSeconds,
                              std::uint32_t previous);

// A firmware version for the window's header: "V2.0.13", "V2.1RC3" (negative revision: release
// candidate), "V2.0AB" (up to four characters of configuration); "-" when version, subversion,
// revision and build are all 0. The build number is not shown. Cut to fit a buffer of `size`
// bytes (size - 1 characters).
std::string formatVersion(int version, int subversion, int revision, int build,
                          std::string_view config, std::size_t size);

struct UpdateSequenceOptions {
    // End the run after the first failure page (update failed, communication fault, locked, or
    // the closing page after a failed start) instead of going back to the instructions; a wait
    // for the target that ends in failure (a cancelled wait) also ends the run.
    bool stopAtFirstFailure = false;
};

// The steps of an engine, run on a thread of its own: walks through the stages, asks the
// driver's job thread for one job at a time and branches on each job's outcome, then starts the
// target's application, stops the job thread and reports that it has ended. Knows no front end:
// it reports to an EngineObserver and learns what was decided through an EngineInput and the
// engine's close.
class UpdateSequence {
public:
    UpdateSequence(UpdateEngine& engine, EngineObserver& observer, EngineInput& input,
                   UpdateSequenceOptions options = {});
    UpdateSequence(const UpdateSequence&) = delete;
    UpdateSequence& operator=(const UpdateSequence&) = delete;

    // Runs the whole sequence once. Returns 0.
    int run();

    // The result of the last run for the process (exit_code); exit_code::cancelled until a
    // result page has been reached. A later result replaces an earlier one.
    int exitCode() const { return exitCode_.load(); }

    // True once an instrument has been identified in this run.
    bool instrumentFound() const { return instrumentFound_.load(); }

    // True while the sequence waits for the wizard's button outside of any job, so that a press
    // lands. (While a job waits, jobCode is not 0 and a press cancels it.)
    bool waitingForButton() const { return waitingForButton_.load(); }

    // What the last update did; read it once run() has returned.
    const UpdateReport& lastUpdate() const { return lastUpdate_; }

    // Clears the press flag, then waits (100 ms polls) for a press or for the run's close.
    void waitForButton();

private:
    enum class Step { loopTop, connect, bootloaderStart, update, loopEnd, quit, exit, done };

    Step start();
    Step loopTop();
    Step connect();
    Step bootloaderStart();
    Step update();
    Step loopEnd();
    Step quit();
    void exit();
    // The switch into the bootloader failed: back to the instructions with `notice`; a run that
    // stops at the first failure ends with `exitCode`.
    Step switchFailed(std::string notice, int exitCode);
    // A wait on the instrument's pages has ended: with outcome 0 the instrument went away, which
    // the instructions say when they show again.
    Step wentAway();

    // Reports `stage` and tells the input which stage its presses are for: 0 when shown, 1 when
    // the product has no page for it (productPage), which leaves it out.
    int showStage(Stage stage);
    bool aborted() const;
    bool cancelAllowed() const;
    int linkMode() const; // the driver's link mode; only asked when a driver is selected
    void showHeader();
    // Shows the firmware of the target `d` describes in the header; returns the text.
    std::string showTargetVersion(const ImageDescriptor& d);
    void startTimer();
    void stopTimer();
    void runProgress(JobProgress& progress, const SharedDescriptor::Identification& target);
    // The run's result: `code` for the process and for the round under way.
    void setResult(int code);
    // A round begins (the wait for an instrument); the one before, if it identified one, is
    // reported as it ended.
    void beginRound();
    void endRound();

    UpdateEngine& engine_;
    EngineObserver& observer_;
    EngineInput& input_;
    JobExchange& exchange_;
    UpdateSequenceOptions options_;

    int outcome_ = 0;
    bool timerRunning_ = false;
    std::atomic<int> exitCode_;
    std::atomic<bool> waitingForButton_{false};
    std::atomic<bool> instrumentFound_{false};
    UpdateReport lastUpdate_;
    std::string nextNotice_;                 // said when the instructions show again
    std::string packageFirmware_;            // the package's version, for the rounds' reports
    std::string productName_ = "instrument"; // as the header shows it
    RoundReport round_;                      // the round under way
    bool roundIdentified_ = false;           // it has identified an instrument
    bool roundWrote_ = false;                // it has asked for the update job
};

// True while a press would land: the steps wait for the button, or in a job the button is there
// to end (target found, start update, and "Next" for an instrument that runs its application:
// all job 12). Never while they wait for the instrument to appear (job 11), which a press would
// only cancel, and never during the update itself, where the button is "Cancel".
bool pressLands(const UpdateEngine& engine, const UpdateSequence& sequence);

} // namespace fwup
