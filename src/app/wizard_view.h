#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fwup {

// The controls of the wizard window, by their ids.
enum class Control : int {
    picture = 100,
    button = 101,
    progressBar = 102,
    percentText = 103,
    firstTextLine = 104, // 104..109: the six page text lines
    productName = 120,
    newFirmware = 121,
    currentFirmware = 122,
};

inline constexpr int textLineCount = 6;

enum class Align { left, center, right };

// One marked-up page line: "<", "|" or ">" for the alignment, "#RRGGBB" for the colour.
struct PageLine {
    Align align = Align::center;
    std::optional<std::uint32_t> rgb; // 0xRRGGBB; none: the toolkit's button text colour
    std::string text;                 // after the marks, tabs kept
};

// What a front end draws. The update sequence calls it from its own thread: an implementation
// hands each change over to its window thread (or draws on a terminal under a lock). Every call
// returns promptly; none waits for the user.
class WizardView {
public:
    virtual ~WizardView() = default;

    // True once the window exists (the update sequence waits for it before its first page).
    virtual bool isCreated() const = 0;

    // Text line `index` (0..5): its markup and whether it shows.
    virtual void setTextLine(int index, const PageLine& line, bool visible) = 0;
    // Shows or hides one text line, keeping its text.
    virtual void setTextLineVisible(int index, bool visible) = 0;
    // The button's label (keeps visibility).
    virtual void setButtonLabel(const std::string& label) = 0;
    // Gives the button the keyboard focus.
    virtual void focusButton() = 0;
    // Shows bitmap `id` in the picture, bitmap 1 when `id` is missing.
    virtual void setPicture(int id) = 0;
    // Texts of productName, newFirmware, currentFirmware and percentText.
    virtual void setText(Control control, const std::string& text) = 0;
    // Visibility of the button, the progress bar and the percentage text.
    virtual void setVisible(Control control, bool visible) = 0;
    // The progress bar's position within 0..100.
    virtual void setProgress(int percent) = 0;
    // Starts (periodMs > 0) or stops (0) the wizard's timer; each tick is a button press.
    virtual void setTimer(unsigned periodMs) = 0;
    // The cancel command, as if the window's close box had been used.
    virtual void postCancel() = 0;
    // Closes the wizard window; its modal run returns.
    virtual void endDialog() = 0;
    // The notice line under the page: what the person should know beside it (an instrument
    // that holds no firmware, a device that may not be opened); "" clears it. It stays until
    // replaced or cleared. May be called from any thread.
    virtual void setNotice(const std::string& text) = 0;
    // What the program does while it waits for the instrument ("Looking for /dev/ttyUSB0 (12
    // s)"), shown by a window beside its notice; "" when it waits no more. A terminal shows none.
    virtual void setActivity(const std::string& text) { (void)text; }
    // The phase of the write ("Programming"), shown by a window beside the percentage; "" none.
    virtual void setPhase(const std::string& phase) { (void)phase; }
    // The write was cut short: the instrument holds no working firmware until the update runs
    // again. A window that the person stopped says so in a box before it closes.
    virtual void writeCutShort() {}
    // String-table page `id` has just been applied. A window has nothing to do; a front end that
    // answers pages by itself (an automatic presser, a log) learns here which page shows.
    virtual void pageShown(int id) { (void)id; }
};

} // namespace fwup
