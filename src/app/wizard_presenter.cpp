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

void WizardPresenter::lookingFor(const std::string& what, unsigned seconds) {
    view_.setActivity("Looking for " + (what.empty() ? std::string("the instrument") : what) +
                      " (" + std::to_string(seconds) + " s)");
}

void WizardPresenter::roundEnded(const RoundReport& round) {
    if (round.interrupted) view_.writeCutShort();
}

void WizardPresenter::stage(Stage stage) {
    // Found, or gone on: the looking is over.
    if (stage != Stage::waiting && stage != Stage::waitingAgain) view_.setActivity("");
    // The steps report only stages the product has a page for; starting has none and changes
    // nothing on the page that shows.
    if (const std::optional<int> id = stagePage(stage))
        pages_.showPage(*id);
    else if (const std::optional<std::string> markup = stageMarkup(resources_, stage))
        pages_.showPage(*markup);
}

void WizardPresenter::progressShown(bool stoppable) {
    view_.setProgress(0);
    view_.setText(Control::percentText, "0%");
    // The bar and the button share their place: where a press may stop the write, the button
    // wins.
    if (!stoppable) view_.setVisible(Control::progressBar, true);
    view_.setVisible(Control::percentText, true);
}

namespace {

// The phase as the window names it beside the percentage.
const char* phaseWord(WritePhase phase) {
    switch (phase) {
    case WritePhase::erase:
        return "Erasing";
    case WritePhase::program:
        return "Programming";
    case WritePhase::verify:
        return "Verifying";
    case WritePhase::finish:
        return "Finishing";
    }
    return "";
}

} // namespace

void WizardPresenter::progress(WritePhase phase, std::uint32_t percent) {
    view_.setPhase(phaseWord(phase));
    view_.setProgress(static_cast<int>(percent));
    view_.setText(Control::percentText, std::to_string(percent) + "%");
}

void WizardPresenter::progressHidden() {
    view_.setPhase("");
    view_.setVisible(Control::progressBar, false);
    view_.setVisible(Control::percentText, false);
}

} // namespace fwup
