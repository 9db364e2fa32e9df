#pragma once

#include "app/wizard_view.h"

#include <string_view>

namespace fwup {

class Resources;

// The page operations of the wizard window, the same for every front end: they read pages from
// the string table (or take a text), apply the markup and drive the view's primitives. Called
// from the update sequence's thread.
class WizardPages {
public:
    WizardPages(WizardView& view, const Resources& resources)
        : view_(view), resources_(resources) {}

    // Applies a page: the button label before the first line break, the text lines after it.
    // 0 when applied; 1 when the entry is missing or holds no line break (nothing changes then).
    int showPage(int id);
    int showPage(std::string_view page);

    // Sets the six text lines from marked-up text; a missing entry changes nothing.
    void setPageText(int id);
    void setPageText(std::string_view text);

    // Hides the six text lines; their texts stay.
    void hideTextLines();

    // Labels the button, shows it and gives it the focus. A label loaded by id is cut to 63
    // characters; a missing entry changes nothing.
    void setButtonLabel(int id);
    void setButtonLabel(std::string_view label);

    // Shows bitmap `id`, bitmap 1 when the product has no such bitmap.
    void setPicture(int id);

private:
    int applyPage(std::string_view page);

    WizardView& view_;
    const Resources& resources_;
};

} // namespace fwup
