// Every page of the program's product as the wizard shows it, for the window tests of both
// toolkits: each page in turn, the updating page also with its bar, the notice and what is waited
// for under the page. `checkPage(step, sixLines)` looks at the window after each step; sixLines
// tells whether the page's text reaches its sixth line (where the button and the bar lie).
#pragma once

#include "app/page_markup.h"
#include "app/wizard_pages.h"
#include "app/wizard_view.h"
#include "platform/resources.h"

#include <functional>
#include <string>

namespace fwup {

inline void
walkAllPages(WizardView& view, const Resources& resources,
             const std::function<void(const std::string& step, bool sixLines)>& checkPage) {
    WizardPages pages(view, resources);
    view.setNotice("A notice under the page");
    view.setActivity("Looking for the instrument (3 s)");
    for (int id = 412; id <= 423; ++id) {
        if (pages.showPage(id) != 0) continue;
        const auto parts = splitPage(resources.string(id).value_or(""));
        const bool sixLines =
            parts && !parsePageLine(splitPageLines(parts->text)[textLineCount - 1]).text.empty();
        checkPage("page-" + std::to_string(id), sixLines);
        if (id == 417) { // as the update shows it: the bar where the button was
            view.setVisible(Control::button, false);
            view.setVisible(Control::progressBar, true);
            view.setVisible(Control::percentText, true);
            view.setProgress(37);
            view.setText(Control::percentText, "37%");
            view.setPhase("Programming");
            checkPage("page-417-progress", sixLines);
            view.setVisible(Control::progressBar, false);
            view.setVisible(Control::percentText, false);
            view.setPhase("");
        }
    }
}

} // namespace fwup
