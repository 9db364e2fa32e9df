#include "app/connection.h"

#include "app/front_end.h"
#include "engine/update_engine.h"

namespace fwup {

int connectionResult(int chosen, std::size_t count) {
    return chosen >= 0 && static_cast<std::size_t>(chosen) < count ? chosen : -1;
}

bool runConnectionDialog(FrontEnd& frontEnd, const std::string& title, UpdateEngine& engine) {
    std::vector<LinkEntry> entries = engine.connectionEntries();
    const auto names = [&entries] {
        std::vector<std::string> shown;
        for (const LinkEntry& entry : entries)
            shown.push_back(entry.name);
        return shown;
    };
    const int answer = frontEnd.chooseConnection(title, names(), [&] {
        entries = engine.connectionEntriesAgain();
        return names();
    });
    // Checked against the list the answer was given from, the last one made.
    const int chosen = connectionResult(answer, entries.size());
    if (chosen < 0) return false;
    // The port as the table holds it: its path.
    engine.choose(
        {DeviceSelector::Kind::path, entries[static_cast<std::size_t>(chosen)].device.path});
    return true;
}

} // namespace fwup
