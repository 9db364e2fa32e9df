#pragma once

#include <cstdint>
#include <string>

namespace fwup {

// What an engine's steps report, called on the thread that runs them; every call returns
// promptly. The wizard's presenter draws them into a window or a terminal (WizardPresenter); a
// test records them.
class EngineObserver {
public:
    virtual ~EngineObserver() = default;

    // True once reports can be shown (a window exists); the steps wait for it before the first.
    virtual bool ready() const { return true; }

    // The product's name and the package's firmware, once before the first page.
    virtual void header(const std::string& product, const std::string& newFirmware) = 0;
    // The instrument's firmware as it was read ("-": none read yet).
    virtual void instrumentFirmware(const std::string& text) = 0;
    // String-table page `id`, which the steps have found complete (a label and its text).
    virtual void page(int id) = 0;
    // A page the steps made themselves, marked up as a string-table page.
    virtual void pageText(const std::string& markup) = 0;
    // Bitmap `id` of the product's resources.
    virtual void picture(int id) = 0;
    // What the person should know beside the page; "" clears it.
    virtual void notice(const std::string& text) = 0;

    // The button goes while the instrument is switched or written and nothing may stop it; the
    // next page brings it back.
    virtual void buttonHidden() = 0;
    // The progress of an update: shown (with the bar, or only the percentage where the button
    // takes the bar's place), moved, hidden again.
    virtual void progressShown(bool bar) = 0;
    virtual void progress(std::uint32_t percent) = 0;
    virtual void progressHidden() = 0;

    // Starts (periodMs > 0) or stops (0) the timer that presses for the person (the input's
    // timerFired).
    virtual void timer(unsigned periodMs) = 0;
    // The steps are done asking: the owner ends the run, as a close would (the input's
    // closeRequested).
    virtual void closeAsked() = 0;
    // The steps have ended; nothing more comes.
    virtual void ended() = 0;
};

} // namespace fwup
