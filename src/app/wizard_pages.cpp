/*
 * Applies string-table pages and marked-up text to the wizard view. splitPage divides a page into
 * a button label and text, and each text line is parsed for its alignment and colour before the
 * view's primitives draw it. Only pages loaded by id are reported to the view through pageShown,
 * and only once they have applied.
 */
#include "app/wizard_pages.h"

#include "app/page_markup.h"
#include "platform/resources.h"

#include <optional>
#include <string>

namespace fwup {

namespace {

constexpr int fallbackBitmap = 1;

} // namespace

int WizardPages::showPage(int id) {
    const std::optional<std::string> page = resources_.string(id);
    // A missing entry and a page that splitPage rejects both give 1 and leave the window as it
    // was.
    if (!page || applyPage(*page) != 0) return 1;
    view_.pageShown(id);
    return 0;
}

int WizardPages::showPage(std::string_view page) {
    return applyPage(page);
}

int WizardPages::applyPage(std::string_view page) {
    const std::optional<PageParts> parts = splitPage(page);
    if (!parts) return 1;
    // An empty label hides the button before the text changes; a non-empty one shows it again
    // through setButtonLabel.
    if (parts->label.empty()) view_.setVisible(Control::button, false);
    if (!parts->text.empty())
        setPageText(std::string_view(parts->text));
    else
        hideTextLines();
    if (!parts->label.empty()) setButtonLabel(std::string_view(parts->label));
    return 0;
}

void WizardPages::setPageText(int id) {
    if (const std::optional<std::string> text = resources_.string(id))
        setPageText(std::string_view(*text));
}

void WizardPages::setPageText(std::string_view text) {
    const auto lines = splitPageLines(text);
    for (int i = 0; i < textLineCount; ++i) {
        // A line whose text is empty after its marks is still set, but hidden.
        const PageLine line = parsePageLine(lines[static_cast<std::size_t>(i)]);
        view_.setTextLine(i, line, !line.text.empty());
    }
}

void WizardPages::hideTextLines() {
    for (int i = 0; i < textLineCount; ++i)
        view_.setTextLineVisible(i, false);
}

void WizardPages::setButtonLabel(int id) {
    if (const std::optional<std::string> label = resources_.string(id))
        setButtonLabel(cutText(*label, buttonLabelLimit));
}

void WizardPages::setButtonLabel(std::string_view label) {
    view_.setButtonLabel(std::string(label));
    view_.setVisible(Control::button, true);
    view_.focusButton();
}

void WizardPages::setPicture(int id) {
    view_.setPicture(resources_.bitmap(id) ? id : fallbackBitmap);
}

} // namespace fwup
