#pragma once

#include "app/front_end.h"

#include <memory>
#include <string>

namespace fwup {

class Resources;
class StationFeed;

// A station in a window: a heading with the product, the package's firmware and the counts, a
// tile per instrument in the order of their places on the bus, and with --wait-new the results
// since the start, newest first.
class StationWindow {
public:
    virtual ~StationWindow() = default;
    // Shows the feed's boards until the person closes the window after the station has ended.
    // Stop and the close box stop the station, asking first while an instrument is written. Call
    // after the feed has started, on the main thread.
    virtual void run(const std::string& title, StationFeed& feed) = 0;
    // Tells the person something before or instead of the station (a box).
    virtual void notify(const std::string& text) = 0;
};

// The station window of this build, or none where no window can open (no display); the
// terminal serves then. Each platform's toolkit provides it.
std::unique_ptr<StationWindow> makeStationWindow(const Resources& resources,
                                                 const WindowNames& names);

} // namespace fwup
