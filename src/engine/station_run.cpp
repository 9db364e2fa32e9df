/*
 * Runs one engine's update sequence on its own thread for a station and hands what it reports to
 * the station's thread as events. Reports collects the observer calls under a mutex. The station
 * polls look(), which also closes the run once the wait limit runs out, and finally calls
 * result(), which joins the thread and builds the exit code and message. makeEngineRun builds the
 * run and points its engine at a port or device before start() is called. If the thread is still
 * running, the destructor asks it to close and then joins it.
 */
#include "engine/station_run.h"

#include "engine/auto_presser.h"
#include "engine/instrument_info.h"
#include "engine/update_sequence.h"
#include "engine/wait_limit.h"
#include "engine/wizard_input.h"

#include <mutex>
#include <thread>
#include <utility>

namespace fwup {

namespace {

// What the steps reported, kept for the station's thread.
class Reports final : public EngineObserver {
public:
    // Only the package's firmware becomes an event; the first argument is ignored.
    void header(const std::string&, const std::string& newFirmware) override {
        add({.kind = StationRun::Event::Kind::header, .text = newFirmware});
    }
    void instrumentFirmware(const std::string& text) override {
        add({.kind = StationRun::Event::Kind::firmware, .text = text});
    }
    void stage(Stage stage) override {
        StationRun::Event event;
        event.stage = stage;
        add(std::move(event));
        // Past the wait for it, the instrument was had by this run.
        if (stage != Stage::waiting && stage != Stage::waitingAgain) engaged_ = true;
    }
    void scene(Scene) override {}
    void notice(const std::string& text) override {
        if (text.empty()) return;
        StationRun::Event event;
        event.kind = StationRun::Event::Kind::notice;
        event.text = text;
        add(std::move(event));
    }
    void uninterruptible() override {}
    void progressShown(bool) override {}
    // One lock covers both the duplicate check and the push, so two threads reporting the same
    // phase and percent cannot both pass.
    void progress(WritePhase phase, std::uint32_t percent) override {
        std::lock_guard lock(mutex_);
        // Only a move is worth a report.
        if (lastProgress_ && lastProgress_->first == phase && lastProgress_->second == percent)
            return;
        lastProgress_.emplace(phase, percent);
        StationRun::Event event;
        event.kind = StationRun::Event::Kind::progress;
        event.phase = phase;
        event.percent = percent;
        events_.push_back(std::move(event));
    }
    // Forgetting the last progress lets the same phase and percent be reported again once progress
    // is shown anew.
    void progressHidden() override {
        std::lock_guard lock(mutex_);
        lastProgress_.reset();
    }
    void timer(unsigned) override {}
    void closeAsked() override {}
    void roundEnded(const RoundReport& round) override {
        std::lock_guard lock(mutex_);
        round_ = round;
    }
    void ended() override { ended_.store(true); }

    std::optional<RoundReport> round() {
        std::lock_guard lock(mutex_);
        return round_;
    }

    std::vector<StationRun::Event> take() {
        std::lock_guard lock(mutex_);
        // Hands over the queued events and leaves the queue empty, so each event is taken exactly
        // once.
        return std::exchange(events_, {});
    }
    bool hasEnded() const { return ended_.load(); }
    bool engaged() const { return engaged_.load(); }

private:
    void add(StationRun::Event event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    std::mutex mutex_;
    std::vector<StationRun::Event> events_;                            // guarded by mutex_
    std::optional<std::pair<WritePhase, std::uint32_t>> lastProgress_; // guarded by mutex_
    std::optional<RoundReport> round_;                                 // guarded by mutex_
    std::atomic<bool> ended_{false};
    std::atomic<bool> engaged_{false};
};

class EngineRun final : public StationRun {
public:
    // Members are built in declaration order (engine_, input_, reports_, presser_, sequence_,
    // waitLimit_). The lambda given to presser_ refers to sequence_, which does not yet exist at
    // that point.
    EngineRun(const Resources& resources, EngineSetup setup, unsigned waitSeconds)
        : engine_(resources, std::move(setup)), input_(engine_, WizardInput::Presser::standIn),
          presser_(
              resources, input_, [this] { return pressLands(engine_, sequence_); }, reports_),
          sequence_(engine_, presser_, input_, UpdateSequenceOptions{.stopAtFirstFailure = true}),
          waitLimit_(engine_, waitSeconds) {
        // Engine notices reach the station as notice events through reports_, where empty ones are
        // dropped.
        engine_.notices().setSink([this](const std::string& text) { reports_.notice(text); });
    }
    ~EngineRun() override {
        if (thread_.joinable()) {
            // The close request comes before the join so the sequence has reason to return.
            input_.closeRequested();
            thread_.join();
        }
    }

    UpdateEngine& engine() { return engine_; }

    // Call this once, after makeEngineRun has pointed the engine at its port or device.
    void start() override {
        thread_ = std::thread([this] { sequence_.run(); });
    }
    void close() override { input_.closeRequested(); }
    std::vector<Event> look() override {
        // Checked on every look. The first time the limit has run out, the run is closed and
        // gaveUp_ is set so that result() can say why; later looks only drain events.
        if (!gaveUp_ && waitLimit_.runOut()) {
            gaveUp_ = true;
            input_.closeRequested();
        }
        return reports_.take();
    }
    bool writing() const override { return input_.writing(); }
    bool heldElsewhere() const override {
        // True when another program's claim was seen and this run never got past the wait for the
        // instrument.
        return engine_.notices().inUseSeen() && !reports_.engaged();
    }
    bool ended() const override { return reports_.hasEnded(); }
    std::optional<DeviceIdentity> device() const override {
        const std::optional<LinkEntry> link = engine_.currentLink();
        return link ? std::optional(link->device) : std::nullopt;
    }
    Result result() override {
        // Blocks until the sequence thread has returned.
        if (thread_.joinable()) thread_.join();
        Result r;
        r.exitCode = sequence_.exitCode();
        r.update = sequence_.lastUpdate();
        r.message = resultMessage(r.exitCode, r.update, engine_, sequence_.instrumentFound());
        // Given up: said with why; a wait for an instrument that was there but could not be had
        // is a communication fault, not an absent instrument.
        if (gaveUp_ && r.exitCode == exit_code::cancelled) {
            // Both the code and the message are replaced, with the message rebuilt from the new
            // code. For example, with 30 seconds on the limit the message ends in "(gave up after
            // 30 s)".
            const NoInstrument why = whyNoInstrument(engine_);
            r.exitCode = why.exitCode;
            r.message = resultText(r.exitCode, sequence_.instrumentFound()) + ": " + why.reason +
                        " (gave up after " + std::to_string(waitLimit_.seconds()) + " s)";
        }
        // The last round's report, or none when no round ended.
        r.round = reports_.round();
        return r;
    }

private:
    UpdateEngine engine_;
    WizardInput input_;
    Reports reports_;
    AutoPresser presser_;
    UpdateSequence sequence_;
    WaitLimit waitLimit_;
    std::thread thread_;
    bool gaveUp_ = false; // station's thread
};

} // namespace

std::unique_ptr<StationRun> makeEngineRun(const Resources& resources, EngineSetup setup,
                                          const DeviceSelector& selector, bool asPort,
                                          unsigned waitSeconds, std::string& problem) {
    auto run = std::make_unique<EngineRun>(resources, std::move(setup), waitSeconds);
    // A port is used as given and can fail, leaving a reason in `problem` and returning null.
    // Otherwise the engine is told to choose by the selector, and the run is always returned.
    if (asPort) {
        if (!run->engine().usePort(selector.value, problem)) return nullptr;
    } else {
        run->engine().choose(selector);
    }
    return run;
}

} // namespace fwup
