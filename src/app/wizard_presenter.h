#pragma once

#include "app/engine_observer.h"
#include "app/wizard_pages.h"
#include "app/wizard_view.h"

namespace fwup {

class Resources;

// The wizard window as a view of one engine: draws what the engine's steps report into a
// WizardView (a window's or the terminal's), pages through the string table's markup.
class WizardPresenter : public EngineObserver {
public:
    WizardPresenter(WizardView& view, const Resources& resources)
        : view_(view), pages_(view, resources) {}

    bool ready() const override { return view_.isCreated(); }
    void header(const std::string& product, const std::string& newFirmware) override;
    void instrumentFirmware(const std::string& text) override;
    void page(int id) override { pages_.showPage(id); }
    void pageText(const std::string& markup) override { pages_.showPage(markup); }
    void picture(int id) override { pages_.setPicture(id); }
    void notice(const std::string& text) override { view_.setNotice(text); }
    void buttonHidden() override { view_.setVisible(Control::button, false); }
    void progressShown(bool bar) override;
    void progress(std::uint32_t percent) override;
    void progressHidden() override;
    void timer(unsigned periodMs) override { view_.setTimer(periodMs); }
    // The window's cancel command: the window answers it as its close box.
    void closeAsked() override { view_.postCancel(); }
    void ended() override { view_.endDialog(); }

private:
    WizardView& view_;
    WizardPages pages_;
};

} // namespace fwup
