#pragma once

#include "app/wizard_pages.h"
#include "app/wizard_view.h"
#include "engine/engine_observer.h"

namespace fwup {

class Resources;

// The wizard window as a view of one engine: draws what the engine's steps report into a
// WizardView (a window's or the terminal's), each stage as the product's string-table page
// (stagePage), through the page markup.
class WizardPresenter : public EngineObserver {
public:
    WizardPresenter(WizardView& view, const Resources& resources)
        : view_(view), resources_(resources), pages_(view, resources) {}

    bool ready() const override { return view_.isCreated(); }
    void header(const std::string& product, const std::string& newFirmware) override;
    void instrumentFirmware(const std::string& text) override;
    void stage(Stage stage) override;
    void scene(Scene scene) override { pages_.setPicture(scenePicture(scene)); }
    void notice(const std::string& text) override { view_.setNotice(text); }
    void lookingFor(const std::string& what, unsigned seconds) override;
    void roundEnded(const RoundReport& round) override;
    void uninterruptible() override { view_.setVisible(Control::button, false); }
    void progressShown(bool stoppable) override;
    void progress(WritePhase phase, std::uint32_t percent) override;
    void progressHidden() override;
    void timer(unsigned periodMs) override { view_.setTimer(periodMs); }
    // The window's cancel command: the window answers it as its close box.
    void closeAsked() override { view_.postCancel(); }
    void ended() override { view_.endDialog(); }

private:
    WizardView& view_;
    const Resources& resources_;
    WizardPages pages_;
};

} // namespace fwup
