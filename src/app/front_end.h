#pragma once

#include "app/wizard_view.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fwup {

class Resources;
class WizardInput;

// One way of showing the program to a person: a window toolkit or a terminal. Both dialogs are
// modal and run on the main thread; the wizard's view is driven from the update thread.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // The ports as they are listed now (the connection dialog's "Look again").
    using Relist = std::function<std::vector<std::string>()>;

    // The connection dialog over the given entries (port names in table order): the chosen
    // index, or -1 when the user gives up (Cancel, the close box). No entries: only giving up,
    // or looking again, is possible. With `relist`, the person may have the list made again; the
    // index is then one of the last list's.
    virtual int chooseConnection(const std::string& title, const std::vector<std::string>& entries,
                                 const Relist& relist) = 0;

    // The wizard's view, valid for the front end's life; isCreated() turns true inside runWizard.
    virtual WizardView& view() = 0;

    // Runs the wizard window modally until the view's endDialog(); the window's button, close
    // box and timer are reported to `input`.
    virtual void runWizard(const std::string& title, WizardInput& input) = 0;

    // Several instruments are there and nothing says which: while the wizard runs, the person
    // picks one in the connection dialog over it (the terminal: a numbered list). `answer` gets
    // the chosen entry's index, or -1 when they give up; it is called on the front end's thread.
    // May be called from any thread; returns at once.
    using Answer = std::function<void(int chosen)>;
    virtual void askForInstrument(const std::string& title, std::vector<std::string> entries,
                                  Answer answer) = 0;

    // Tells the person something before any wizard runs (a command line that cannot be used): a
    // box in a window, standard error on a terminal. Called on the main thread; returns once it
    // has been said (a box: once closed). What comes up during a run is the view's notice line.
    virtual void notify(const std::string& text) = 0;
};

// What a window front end is called: `program` (the executable's name) names the windows' class,
// as the desktop entry does; `product` titles its message boxes.
struct WindowNames {
    std::string program;
    std::string product;
};

// The window front end of this build, or none where no window can open (no display, or a build
// without a window toolkit); the terminal serves then. Each platform's toolkit provides it.
std::unique_ptr<FrontEnd> makeWindowFrontEnd(const Resources& resources, const WindowNames& names);

} // namespace fwup
