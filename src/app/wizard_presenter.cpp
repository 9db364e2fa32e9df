#include "app/wizard_presenter.h"

#include <string>

namespace fwup {

void WizardPresenter::header(const std::string& product, const std::string& newFirmware) {
    view_.setText(Control::productName, product);
    view_.setText(Control::newFirmware, newFirmware);
}

void WizardPresenter::instrumentFirmware(const std::string& text) {
    view_.setText(Control::currentFirmware, text);
}

void WizardPresenter::progressShown(bool bar) {
    view_.setProgress(0);
    view_.setText(Control::percentText, "0%");
    if (bar) view_.setVisible(Control::progressBar, true);
    view_.setVisible(Control::percentText, true);
}

void WizardPresenter::progress(std::uint32_t percent) {
    view_.setProgress(static_cast<int>(percent));
    view_.setText(Control::percentText, std::to_string(percent) + "%");
}

void WizardPresenter::progressHidden() {
    view_.setVisible(Control::progressBar, false);
    view_.setVisible(Control::percentText, false);
}

} // namespace fwup
