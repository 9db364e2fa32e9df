#pragma once

#include "engine/run_result.h"
#include "engine/stages.h"

#include <cstdint>
#include <string>

namespace fwup {

// What an engine's steps report, called on the thread that runs them; every call returns
// promptly. The wizard's presenter draws them into a window or a terminal (WizardPresenter), a
// station into its view; a test records them.
class EngineObserver {
public:
    virtual ~EngineObserver() = default;

    // True once reports can be shown (a window exists); the steps wait for it before the first.
    virtual bool ready() const { return true; }

    // The product's name and the package's firmware, once before the first stage.
    virtual void header(const std::string& product, const std::string& newFirmware) = 0;
    // The instrument's firmware as it was read ("-": none read yet).
    virtual void instrumentFirmware(const std::string& text) = 0;
    // The steps stand at `stage` now; reported again when they come back to it. Only stages the
    // product has a page for are reported (productPage), but starting, which has none.
    virtual void stage(Stage stage) = 0;
    // Whether the instrument is looked for or at hand.
    virtual void scene(Scene scene) = 0;
    // What the person should know beside the stage; "" clears it.
    virtual void notice(const std::string& text) = 0;
    // The steps have looked for the instrument for `seconds` (reported as the wait begins and
    // then about once a second): `what` is the port or the instrument named ("/dev/ttyUSB0",
    // "sn:A100"), "" for any of the product. A window shows that it is looking.
    virtual void lookingFor(const std::string& what, unsigned seconds) {
        (void)what;
        (void)seconds;
    }

    // What runs now (the switch, the write) cannot be stopped by a press; the next stage lifts
    // it.
    virtual void uninterruptible() = 0;
    // The progress of an update: shown (`stoppable`: a press may stop the write, "-CANCEL"),
    // moved, hidden again.
    virtual void progressShown(bool stoppable) = 0;
    virtual void progress(WritePhase phase, std::uint32_t percent) = 0;
    virtual void progressHidden() = 0;

    // Starts (periodMs > 0) or stops (0) the timer that presses for the person (the input's
    // timerFired).
    virtual void timer(unsigned periodMs) = 0;
    // The steps are done asking: the owner ends the run, as a close would (the input's
    // closeRequested).
    virtual void closeAsked() = 0;
    // A round with an instrument the steps identified has ended: its result, once it is final
    // (at the start of the next round, or at the end, after the start of the application).
    virtual void roundEnded(const RoundReport& round) { (void)round; }
    // The steps have ended; nothing more comes.
    virtual void ended() = 0;
};

// An observer in front of another: hands every report on to `next`; one that adds to a few
// reports overrides those.
class ObserverRelay : public EngineObserver {
public:
    explicit ObserverRelay(EngineObserver& next) : next_(next) {}

    bool ready() const override { return next_.ready(); }
    void header(const std::string& product, const std::string& newFirmware) override {
        next_.header(product, newFirmware);
    }
    void instrumentFirmware(const std::string& text) override { next_.instrumentFirmware(text); }
    void stage(Stage stage) override { next_.stage(stage); }
    void scene(Scene scene) override { next_.scene(scene); }
    void notice(const std::string& text) override { next_.notice(text); }
    void lookingFor(const std::string& what, unsigned seconds) override {
        next_.lookingFor(what, seconds);
    }
    void uninterruptible() override { next_.uninterruptible(); }
    void progressShown(bool stoppable) override { next_.progressShown(stoppable); }
    void progress(WritePhase phase, std::uint32_t percent) override {
        next_.progress(phase, percent);
    }
    void progressHidden() override { next_.progressHidden(); }
    void timer(unsigned periodMs) override { next_.timer(periodMs); }
    void closeAsked() override { next_.closeAsked(); }
    void roundEnded(const RoundReport& round) override { next_.roundEnded(round); }
    void ended() override { next_.ended(); }

private:
    EngineObserver& next_;
};

} // namespace fwup
