#include "app/connection.h"

#include "app/front_end.h"
#include "driver/transport_driver.h"

namespace fwup {

int connectionResult(int chosen, std::size_t count) {
    return chosen >= 0 && static_cast<std::size_t>(chosen) < count ? chosen : -1;
}

int runConnectionDialog(FrontEnd& frontEnd, const std::string& title, TransportDriver* driver) {
    const std::vector<std::string> entries =
        driver ? driver->connectionEntries() : std::vector<std::string>{};
    return connectionResult(frontEnd.chooseConnection(title, entries), entries.size());
}

} // namespace fwup
