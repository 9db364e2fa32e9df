#include "app/connection.h"

#include "app/front_end.h"
#include "link/serial_port.h"

namespace fwup {

std::vector<std::string> connectionEntries(SerialPorts& ports) {
    ports.setDefaultSettings(PortSettings{115200, 8, parityCode::odd, stopBitsCode::one});
    // The job thread finds the flag set and keeps this table, so the chosen index stays valid.
    if (ports.enumerated() == 0) ports.setEnumerated(ports.enumeratePorts());

    std::vector<std::string> entries;
    const int count = ports.count();
    for (int i = 0; i < count; ++i) {
        const std::shared_ptr<SerialPort> port = ports.port(i);
        entries.push_back(port ? port->portName.substr(0, connectionEntryLength) : std::string());
    }
    return entries;
}

int connectionResult(int chosen, std::size_t count) {
    return chosen >= 0 && static_cast<std::size_t>(chosen) < count ? chosen : -1;
}

int runConnectionDialog(FrontEnd& frontEnd, const std::string& title, SerialPorts& ports) {
    const std::vector<std::string> entries = connectionEntries(ports);
    return connectionResult(frontEnd.chooseConnection(title, entries), entries.size());
}

} // namespace fwup
