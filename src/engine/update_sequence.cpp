#include "engine/update_sequence.h"

#include "driver/report_result.h"
#include "driver/update_job.h"
#include "engine/instrument_info.h"
#include "engine/page_text.h"
#include "engine/update_engine.h"
#include "image/image_descriptor.h"
#include "platform/clock.h"
#include "platform/resources.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

namespace fwup {

namespace {

// String-table entries the sequence reads.
constexpr int productNameString = 403;
constexpr int newFirmwareString = 404;
constexpr int progressWeightsString = 405;

using SystemClock = std::chrono::system_clock;
using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// The bucket of write phase `phase` (a job code) in `seconds`; none for other codes.
double* phaseBucket(PhaseSeconds& seconds, int phase) {
    switch (phase) {
    case job::erase:
        return &seconds.erase;
    case job::program:
        return &seconds.program;
    case job::verify:
        return &seconds.verify;
    case job::finish:
        return &seconds.finish;
    default:
        return nullptr;
    }
}

// `text` with its first letter a capital, as a notice begins.
std::string capitalized(std::string text) {
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// The stage that shows what a round ended with (the outcome of a job, or of the rule).
Stage stageFor(int outcome) {
    switch (outcome) {
    case outcome::communicationFault:
        return Stage::communicationFault;
    case outcome::targetLocked:
        return Stage::locked;
    case outcome::notCompatible:
        return Stage::notCompatible;
    case outcome::downgrade:
        return Stage::downgradeRefused;
    default:
        return Stage::updateFailed;
    }
}

// Header texts are read into 64-byte buffers; the target's version is formatted into 256 bytes.
constexpr std::size_t headerTextLimit = 63;
constexpr std::size_t newFirmwareBuffer = 64;
constexpr std::size_t currentFirmwareBuffer = 256;

// The bootloader switch gets this long before the timer presses the button for the user.
constexpr unsigned bootloaderStartMs = 30000;

// How long the instrument has, once "Start update" is pressed, to be identified twice alike.
constexpr unsigned confirmPatienceMs = 3000;

// After an update the header shows what the job thread's next identification read, at the
// latest this long after the update's end.
constexpr unsigned versionAfterUpdateMs = 1000;
// How long, beyond that, a version not yet read back is waited for, so that a report never
// takes the version from before the update, or none, for what the instrument holds after it.
constexpr unsigned versionReadBackMs = 5000;

// What the pages say beside the versions about the firmware the instrument holds.
std::string firmwareNotice(TargetFirmware firmware) {
    switch (firmware) {
    case TargetFirmware::none:
        return "The instrument holds no firmware; the update installs it.";
    case TargetFirmware::unknown:
        return "The firmware version of the instrument could not be read; it is not updated "
               "unless downgrades are allowed (-DOWNGRADE).";
    default:
        return {};
    }
}

// Reads one "%u": white space, an optional "+", at least one digit. A "-" (which "%u" would
// wrap into a huge weight) and numbers beyond 32 bits are refused.
bool scanUnsigned(std::string_view& text, std::uint32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0)
        ++i;
    if (i < text.size() && text[i] == '+') ++i;
    const std::size_t first = i;
    std::uint64_t number = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        number = number * 10 + static_cast<std::uint64_t>(text[i++] - '0');
        if (number > UINT32_MAX) return false;
    }
    if (i == first) return false;
    value = static_cast<std::uint32_t>(number);
    text.remove_prefix(i);
    return true;
}

} // namespace

ProgressWeights parseProgressWeights(const std::optional<std::string>& text) {
    if (!text) return {};
    std::string_view rest = *text;
    std::uint32_t numbers[3];
    for (int n = 0; n < 3; ++n) {
        if (n > 0) {
            if (rest.empty() || rest.front() != ';') return {};
            rest.remove_prefix(1);
        }
        if (!scanUnsigned(rest, numbers[n])) return {};
    }
    // The sum divides every term: three zeros would divide by zero.
    if (numbers[0] == 0 && numbers[1] == 0 && numbers[2] == 0) return {};
    return {numbers[0], numbers[1], numbers[2]};
}

std::uint32_t progressPercent(const ProgressWeights& weights, std::uint8_t phase,
                              std::uint8_t percent, std::uint32_t elapsedSeconds,
                              std::uint32_t previous) {
    // 64 bits: the sum and the products of large weights must neither wrap nor reach 0.
    const std::uint64_t erase = weights.erase;
    const std::uint64_t program = weights.program;
    const std::uint64_t verify = weights.verify;
    const std::uint64_t sum = erase + program + verify;
    if (sum == 0) return previous;
    const std::uint64_t elapsed = elapsedSeconds;
    // Each term is divided on its own, so the phases add up exactly as the bar has shown them.
    std::uint64_t shown = 0;
    switch (phase) {
    case job::erase:
        shown = std::min(erase, elapsed) * 100 / sum;
        break;
    case job::program:
        shown = percent * program / sum + erase * 100 / sum;
        break;
    case job::verify:
        shown = std::min(verify, elapsed) * 100 / sum + program * 100 / sum + erase * 100 / sum;
        break;
    default:
        return previous;
    }
    return static_cast<std::uint32_t>(shown);
}

std::string formatVersion(int version, int subversion, int revision, int build,
                          std::string_view config, std::size_t size) {
    if (size == 0) return {};
    std::string text;
    if (version == 0 && subversion == 0 && revision == 0 && build == 0) {
        text = "-";
    } else {
        text = "V" + std::to_string(static_cast<std::uint16_t>(version)) + "." +
               std::to_string(static_cast<std::uint16_t>(subversion));
        if (revision < 0)
            text += "RC" + std::to_string(-static_cast<long long>(revision));
        else if (revision > 0)
            text += "." + std::to_string(revision);
        config = config.substr(0, std::min<std::size_t>(config.size(), 4));
        text += config.substr(0, config.find('\0'));
    }
    return text.substr(0, size - 1);
}

UpdateSequence::UpdateSequence(UpdateEngine& engine, EngineObserver& observer, EngineInput& input,
                               UpdateSequenceOptions options)
    : engine_(engine), observer_(observer), input_(input), exchange_(engine.exchange()),
      options_(options), exitCode_(exit_code::cancelled) {}

bool UpdateSequence::aborted() const {
    return engine_.closed();
}

bool UpdateSequence::cancelAllowed() const {
    return engine_.cancelAllowed();
}

int UpdateSequence::linkMode() const {
    return engine_.driver()->getLinkMode();
}

void UpdateSequence::waitForButton() {
    input_.clearPress();
    waitingForButton_.store(true);
    // A press ends the wait at once; a close of the run is looked for every tenth of a second.
    while (!aborted() && !input_.waitForPress(std::chrono::milliseconds(100))) {
    }
    waitingForButton_.store(false);
}

void UpdateSequence::setResult(int code) {
    exitCode_.store(code);
    round_.exitCode = code;
}

void UpdateSequence::beginRound() {
    endRound();
    round_ = RoundReport{};
    round_.packageFirmware = packageFirmware_;
    round_.started = SystemClock::now();
    roundIdentified_ = false;
    roundWrote_ = false;
}

void UpdateSequence::endRound() {
    if (!roundIdentified_) return;
    roundIdentified_ = false;
    const UpdateReport none;
    const UpdateReport& update = roundWrote_ ? lastUpdate_ : none;
    round_.ended = SystemClock::now();
    round_.message = resultMessage(round_.exitCode, update, engine_);
    round_.interrupted = update.interrupted;
    // What it holds afterwards: what was read back after the job, nothing known after a write
    // that was cut short or one whose version could not be read back, and what it held before
    // when nothing was written.
    round_.firmwareAfter = update.interrupted || update.readBack || update.completed
                               ? update.firmwareAfter
                               : round_.firmwareBefore;
    observer_.roundEnded(round_);
}

void UpdateSequence::startTimer() {
    observer_.timer(bootloaderStartMs);
    timerRunning_ = true;
}

void UpdateSequence::stopTimer() {
    observer_.timer(0);
    timerRunning_ = false;
}

int UpdateSequence::run() {
    Step step = start();
    while (step != Step::done) {
        switch (step) {
        case Step::loopTop:
            step = loopTop();
            break;
        case Step::connect:
            step = connect();
            break;
        case Step::bootloaderStart:
            step = bootloaderStart();
            break;
        case Step::update:
            step = update();
            break;
        case Step::loopEnd:
            step = loopEnd();
            break;
        case Step::quit:
            step = quit();
            break;
        case Step::exit:
            exit();
            step = Step::done;
            break;
        case Step::done:
            break;
        }
    }
    return 0;
}

UpdateSequence::Step UpdateSequence::start() {
    exchange_.reopen();
    const int failed = exchange_.startJobThread();
    while (!observer_.ready() && !aborted())
        sleepMs(1);
    if (failed != 0) {
        // No driver or no usable package: nothing can be updated. The closing button, under
        // what went wrong.
        setResult(exit_code::updateFailed);
        lastUpdate_.problem = engine_.driver() ? "the firmware package could not be loaded: " +
                                                     engine_.package().loadProblem()
                                               : "this program has no transport for its product";
        observer_.notice(capitalized(lastUpdate_.problem));
        showStage(Stage::nothingToUpdate);
        waitForButton();
        return Step::quit;
    }
    showHeader();
    outcome_ = outcome::success;
    return aborted() ? Step::exit : Step::loopTop;
}

void UpdateSequence::showHeader() {
    const Resources& resources = engine_.resources();
    std::string product = "-";
    if (const std::optional<std::string> name = resources.string(productNameString)) {
        product = std::string(cutText(*name, headerTextLimit));
        std::replace_if(
            product.begin(), product.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        productName_ = printable(product);
    }

    std::string newFirmware;
    if (const std::optional<std::string> fixed = resources.string(newFirmwareString)) {
        newFirmware = std::string(cutText(*fixed, headerTextLimit));
    } else {
        const ImageDescriptor d = engine_.package().currentDescriptor.get();
        newFirmware = formatVersion(d.version, d.subversion, d.revision, d.build,
                                    std::string_view(d.config, sizeof d.config), newFirmwareBuffer);
    }
    const ImageDescriptor d = engine_.package().currentDescriptor.get();
    packageFirmware_ =
        formatVersion(d.version, d.subversion, d.revision, d.build,
                      std::string_view(d.config, sizeof d.config), newFirmwareBuffer);
    observer_.header(product, newFirmware);
}

int UpdateSequence::showStage(Stage stage) {
    if (!productPage(engine_.resources(), stage)) return 1;
    observer_.stage(stage);
    input_.stageShowing(stage);
    return 0;
}

std::string UpdateSequence::showTargetVersion(const ImageDescriptor& d) {
    // The configuration code comes from the instrument: shown as printable characters only.
    const std::string text = printable(formatVersion(
        d.targetVersion, d.targetSubversion, d.targetRevision, d.targetBuild,
        std::string_view(d.targetConfig, sizeof d.targetConfig), currentFirmwareBuffer));
    observer_.instrumentFirmware(text);
    return text;
}

UpdateSequence::Step UpdateSequence::loopTop() {
    observer_.scene(Scene::connecting);
    observer_.instrumentFirmware("-");
    // What the last round ended with is said; a notice the driver gave (a port that may not be
    // opened, one that does not exist) stays until the instrument is found.
    if (!nextNotice_.empty()) observer_.notice(std::exchange(nextNotice_, {}));

    if (outcome_ >= outcome::communicationFault && outcome_ <= outcome::downgrade) {
        // A communication fault may pass with the next attempt; the others will not.
        const bool quit = outcome_ != outcome::communicationFault || options_.stopAtFirstFailure;
        setResult(exitCodeFor(outcome_));
        const bool shown = showStage(stageFor(outcome_)) == 0;
        outcome_ = outcome::success;
        if (shown) waitForButton();
        if (quit) return Step::quit;
    }
    beginRound();
    if (aborted()) return Step::exit;
    // The instructions after a failure, where the product has them; the first ones otherwise.
    if (outcome_ == outcome::success || showStage(Stage::waitingAgain) != 0)
        showStage(Stage::waiting);
    return Step::connect;
}

UpdateSequence::Step UpdateSequence::connect() {
    TransportDriver* driver = engine_.driver();
    const SteadyClock::time_point waitStart = SteadyClock::now();
    const std::string what = engine_.lookingFor();
    observer_.lookingFor(what, 0);
    input_.clearPress();
    outcome_ = exchange_.waitConnected(
        [&] { observer_.lookingFor(what, static_cast<unsigned>(secondsSince(waitStart))); });
    round_.seconds.waiting += secondsSince(waitStart);
    // A press while nothing is there only ends this wait: the person is told why nothing moved.
    if (outcome_ == outcome::failure && !aborted() && input_.pressed())
        nextNotice_ = "No " + productName_ + " found yet.";
    if (outcome_ != outcome::success) return Step::loopEnd;
    roundIdentified_ = true;
    instrumentFound_.store(true);
    if (aborted()) return Step::exit;

    if (driver && linkMode() < 0) {
        // The target runs its application: wait for the user's go (the button cancels the
        // wait); a target that leaves meanwhile starts over at the instructions.
        outcome_ = exchange_.waitDisconnected();
        if (outcome_ != outcome::failure) return Step::loopEnd;
    }
    if (aborted()) return Step::exit;
    if (!driver || linkMode() >= 0) return Step::update;
    return Step::bootloaderStart;
}

UpdateSequence::Step UpdateSequence::bootloaderStart() {
    showStage(Stage::switching);
    observer_.notice("The instrument is being switched to its update mode.");
    if (!cancelAllowed()) observer_.uninterruptible();
    // The timer presses the button after 30 s, which cancels whichever job is pending then.
    input_.clearPress();
    const std::uint64_t ticks = input_.timerTicks();
    startTimer();

    // Told to restart in its bootloader, the instrument leaves and comes back.
    const SteadyClock::time_point switchStart = SteadyClock::now();
    outcome_ = exchange_.runJobStep(job::enterBootloader);
    if (outcome_ == outcome::success && !aborted()) outcome_ = exchange_.waitDisconnected();
    if (outcome_ == outcome::success && !aborted()) outcome_ = exchange_.waitConnected();
    round_.seconds.switching += secondsSince(switchStart);
    stopTimer();
    if (aborted()) return Step::exit;
    if (outcome_ == outcome::success && engine_.driver() && linkMode() > 0) return Step::update;

    // Why the switch failed is said under the instructions the wizard goes back to.
    if (outcome_ == outcome::success)
        return switchFailed("The instrument came back, but not in its bootloader.",
                            exit_code::communicationFault);
    if (outcome_ != outcome::failure) return Step::loopEnd; // a fault or a lock: its own page
    if (input_.timerTicks() != ticks)
        return switchFailed("The instrument did not come back in its bootloader within 30 s; "
                            "waiting for it.",
                            exit_code::communicationFault);
    if (input_.pressed()) return Step::loopEnd; // the user's "Cancel"
    return switchFailed("The instrument refused to switch into its bootloader.",
                        exit_code::updateFailed);
}

UpdateSequence::Step UpdateSequence::switchFailed(std::string notice, int exitCode) {
    nextNotice_ = std::move(notice);
    setResult(exitCode);
    outcome_ = outcome::failure;
    return Step::loopEnd;
}

UpdateSequence::Step UpdateSequence::update() {
    observer_.scene(Scene::updating);
    // What the pages show is what is decided on: the identification that ended the wait.
    const SharedDescriptor::Identification shown =
        engine_.package().currentDescriptor.identification();
    const std::string firmwareBefore = showTargetVersion(shown.descriptor);
    round_.firmwareBefore = firmwareBefore;
    if (shown.descriptor.bootloaderVersion != 0)
        round_.bootloader = bootloaderText(engine_, shown.descriptor.bootloaderVersion);
    // What the pages show needs saying where the instrument holds no firmware, an unknown one,
    // or one the package is not newer than.
    std::string said = firmwareNotice(shown.firmware);
    if (const std::string step = versionStepText(shown.descriptor, shown.firmware); !step.empty())
        said = "The update " + step + ".";
    observer_.notice(said);

    // "OK" and "Start update" end their waits by cancelling them (outcome 1); a target that
    // goes away ends them with 0, a fault with its class.
    if (showStage(Stage::identified) == 0) {
        outcome_ = exchange_.waitDisconnected();
        if (outcome_ != outcome::failure) return wentAway();
    }
    if (aborted()) return Step::exit;
    showStage(Stage::confirming);
    outcome_ = exchange_.waitDisconnected();
    if (outcome_ != outcome::failure) return wentAway();
    if (aborted()) return Step::exit;

    // The instrument as it answers now, twice alike, must be the one the pages showed: one that
    // was swapped on the cable, or a read garbled just as the button was pressed, is never
    // updated on data nobody saw.
    const JobExchange::TargetConfirmation now = exchange_.confirmTarget(shown, confirmPatienceMs);
    if (now.check != JobExchange::TargetCheck::same) {
        nextNotice_ = now.check == JobExchange::TargetCheck::changed
                          ? "Another instrument, or other firmware, answers now than was shown; "
                            "nothing was written. Check the instrument and start again."
                          : "The instrument no longer answers; nothing was written.";
        outcome_ = outcome::success; // back to the instructions, as for an instrument unplugged
        return Step::loopEnd;
    }
    if (aborted()) return Step::exit; // closed while it was checked: nothing is written

    showStage(Stage::updating);
    if (!cancelAllowed()) observer_.uninterruptible();
    lastUpdate_ = UpdateReport{};
    lastUpdate_.firmwareBefore = firmwareBefore;
    const VersionStep step = versionStep(now.target.descriptor, now.target.firmware);
    lastUpdate_.older = step == VersionStep::older;
    lastUpdate_.same = step == VersionStep::same;
    JobProgress progress;
    runProgress(progress, now.target);
    // The identification that follows comes from the job thread's idle pass after the update.
    const std::uint64_t passAtEnd = engine_.package().currentDescriptor.identification().pass;
    // A refusal says the rule that refused, with its page.
    if (outcome_ == outcome::notCompatible || outcome_ == outcome::downgrade) {
        lastUpdate_.problem =
            refusalReason(engine_, now.target.descriptor, now.target.firmware, outcome_);
        nextNotice_ = capitalized(lastUpdate_.problem) + ".";
    }
    // The job's own result once it has run and failed (code 0 only reads it back); the
    // compatibility refusals (4, 5) run no job.
    if (outcome_ >= outcome::failure && outcome_ <= outcome::targetLocked) {
        lastUpdate_.result =
            exchange_.runJob(job::none, 0, &lastUpdate_.value1, &lastUpdate_.value2);
        lastUpdate_.fileChecksum = engine_.package().currentDescriptor.get().fileChecksum;
    }
    observer_.progressHidden();
    // The run ends with the update's result (exit codes follow the outcomes), also when it is
    // closed now: a hang-up waited for the write to end. A close that stopped the write ends it
    // as cancelled.
    if (outcome_ != outcome::failure || lastUpdate_.result != result::cancelled)
        setResult(exitCodeFor(outcome_));
    if (aborted()) return Step::exit;

    // The job thread's idle pass identifies the target again after the update: its version shows
    // as soon as it has been read. After a write that was cut short it holds no working
    // firmware, whatever it says.
    if (lastUpdate_.interrupted)
        observer_.instrumentFirmware("-");
    else {
        const auto readBack = [&](unsigned patienceMs) {
            const SharedDescriptor::Identification after =
                exchange_.identificationAfter(passAtEnd, patienceMs);
            const std::string shown = showTargetVersion(after.descriptor);
            lastUpdate_.readBack = after.pass > passAtEnd && after.identified;
            lastUpdate_.firmwareAfter = lastUpdate_.readBack ? shown : std::string();
        };
        readBack(versionAfterUpdateMs);
        if (!lastUpdate_.readBack) readBack(versionReadBackMs);
    }

    // What an interrupted write left is said with the result page and stays under the
    // instructions that follow.
    if (lastUpdate_.interrupted) nextNotice_ = interruptedWriteNotice;
    bool quit = true;
    if (outcome_ == outcome::success) {
        setResult(exit_code::updated);
        observer_.notice(""); // what was said about the firmware before holds no more
        showStage(Stage::updated);
    } else if (outcome_ == outcome::failure) {
        setResult(exit_code::updateFailed);
        showStage(Stage::updateFailed);
        if (lastUpdate_.interrupted) observer_.notice(nextNotice_);
        quit = options_.stopAtFirstFailure;
    } else {
        return Step::loopEnd; // its error page shows at the top of the loop
    }
    outcome_ = outcome::success;
    waitForButton();
    return quit ? Step::quit : Step::loopEnd;
}

void UpdateSequence::runProgress(JobProgress& progress,
                                 const SharedDescriptor::Identification& target) {
    const ProgressWeights weights =
        parseProgressWeights(engine_.resources().string(progressWeightsString));
    std::uint8_t lastPhase = 0;
    std::uint32_t percentShown = 0;
    std::uint32_t phaseStart = tickCount();
    // The bar and the button share their place: with "-CANCEL" the button wins.
    observer_.progressShown(cancelAllowed());

    // From the request on, the flash is being written until the job ends: the front ends ask
    // before a close stops it.
    input_.setWriting(true);
    outcome_ = exchange_.startUpdate(&progress, target);
    const bool requested = outcome_ == outcome::success;
    roundWrote_ = roundWrote_ || requested;
    SteadyClock::time_point phaseSince = SteadyClock::now();
    const auto closePhase = [&] {
        if (double* bucket = phaseBucket(round_.seconds, lastPhase))
            *bucket += secondsSince(phaseSince);
        phaseSince = SteadyClock::now();
    };
    // A chain that reached its finish, or succeeded, has passed its verify, also when that was
    // over before the steps looked again (a fast instrument's verify takes milliseconds): the bar
    // shows where the verify puts it.
    bool verifyShown = false;
    const auto passVerify = [&] {
        if (std::exchange(verifyShown, true)) return;
        percentShown = progressPercent(weights, job::verify, 100, 0, percentShown);
        if (percentShown <= 100) observer_.progress(WritePhase::verify, percentShown);
    };
    while (outcome_ == outcome::success) {
        if (progress.phase == 0) break; // ended with success
        if (progress.phase == job::verify) verifyShown = true;
        if (progress.phase == job::finish) passVerify();
        if (progress.phase != lastPhase) {
            closePhase();
            phaseStart = tickCount();
            lastPhase = progress.phase;
        }
        const std::uint32_t elapsed = (tickCount() - phaseStart) / 1000;
        percentShown =
            progressPercent(weights, progress.phase, progress.percent, elapsed, percentShown);
        if (const std::optional<WritePhase> phase = writePhaseOf(progress.phase);
            phase && percentShown <= 100)
            observer_.progress(*phase, percentShown);
        outcome_ = exchange_.pollUpdate(&progress);
    }
    if (outcome_ == outcome::success && requested) passVerify();
    closePhase();
    input_.setWriting(false);
    // A locked instrument refuses the erase: its flash is as it was.
    lastUpdate_.interrupted =
        requested && outcome_ != outcome::success && outcome_ != outcome::targetLocked;
    lastUpdate_.completed = requested && outcome_ == outcome::success;
}

UpdateSequence::Step UpdateSequence::wentAway() {
    if (outcome_ == outcome::success) nextNotice_ = "The instrument went away; waiting for it.";
    return Step::loopEnd;
}

UpdateSequence::Step UpdateSequence::loopEnd() {
    if (aborted()) return Step::exit;
    if (options_.stopAtFirstFailure && outcome_ == outcome::failure) return Step::quit;
    return Step::loopTop;
}

UpdateSequence::Step UpdateSequence::quit() {
    // The owner answers as to a close, which closes the run.
    observer_.closeAsked();
    while (!aborted())
        sleepMs(1);
    return Step::exit;
}

void UpdateSequence::exit() {
    // A tick left over from the bootloader switch, a second press on "Finish" or a cancel that
    // the press or close which ended the wizard is still making must not cancel the start of
    // the application.
    if (timerRunning_) stopTimer();
    input_.stopCancelling();
    exchange_.endClosing();
    // After an interrupted write the instrument stays in its bootloader, which is what the next
    // run needs; nothing says that a bootloader refuses to start an incomplete application.
    if (TransportDriver* driver = engine_.driver();
        driver && driver->getLinkMode() > 0 && !lastUpdate_.interrupted) {
        observer_.stage(Stage::starting);
        const SteadyClock::time_point startStart = SteadyClock::now();
        exchange_.runJobStep(job::startApplication);
        round_.seconds.start += secondsSince(startStart);
    }
    endRound();
    exchange_.stopJobThread();
    observer_.ended();
}

bool pressLands(const UpdateEngine& engine, const UpdateSequence& sequence) {
    return sequence.waitingForButton() || engine.pendingJob() == job::waitDisconnected;
}

} // namespace fwup
