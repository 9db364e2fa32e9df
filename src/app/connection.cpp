#include "app/connection.h"

#include "app/front_end.h"
#include "engine/update_engine.h"

namespace fwup {

int connectionResult(int chosen, std::size_t count) {
    return chosen >= 0 && static_cast<std::size_t>(chosen) < count ? chosen : -1;
}

bool runConnectionDialog(FrontEnd& frontEnd, const std::string& title, UpdateEngine& engine) {
    const std::vector<LinkEntry> entries = engine.connectionEntries();
    std::vector<std::string> names;
    for (const LinkEntry& entry : entries)
        names.push_back(entry.name);
    const int chosen = connectionResult(frontEnd.chooseConnection(title, names), entries.size());
    if (chosen < 0) return false;
    // The port as the table holds it: its path.
    engine.choose(
        {DeviceSelector::Kind::path, entries[static_cast<std::size_t>(chosen)].device.path});
    return true;
}

} // namespace fwup
