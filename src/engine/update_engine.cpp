/*
 * Builds one instrument's update engine and passes the owner's transport questions on to the
 * chosen driver. When no driver was made, it answers with empty lists, empty optionals or a
 * refusal. Construction follows the order the members are declared in: the context binds the job,
 * package, notices and shared device directory; the driver is then picked from the setup's list
 * with that context; and the exchange receives the driver, which may be null.
 */
#include "engine/update_engine.h"

#include "link/device_directory.h"
#include "platform/text.h"

#include <utility>

namespace fwup {

std::shared_ptr<DeviceDirectory> makeDeviceDirectory() {
    return std::make_shared<DeviceDirectory>();
}

std::string wordsProblem(std::span<const std::string> words) {
    return overrideProblem(words);
}

std::unique_ptr<ProtocolTrace> openTrace(const std::string& path, std::string& problem) {
    return openTraceFile(path, problem);
}

// context_ dereferences devices_, which is declared and therefore initialised before it; driver_
// likewise comes after context_, and exchange_ after driver_.
UpdateEngine::UpdateEngine(const Resources& resources, EngineSetup setup)
    : resources_(resources),
      devices_(std::move(setup.devices)), context_{resources,  std::move(setup.words),
                                                   job_,       package_,
                                                   notices_,   *devices_,
                                                   setup.trace},
      driver_(makeSelectedDriver(setup.drivers, context_)),
      exchange_(job_, package_, driver_.get(), std::move(setup.launcher)) {
    // Any one match is enough; later words cannot turn it off again.
    for (const std::string& word : context_.words)
        if (equalsIgnoreCase(word, "-CANCEL")) cancelAllowed_ = true;
}

UpdateEngine::~UpdateEngine() = default;

// close() yields the pending job code, so nothing is cancelled when no job was pending (0) or
// there is no driver.
void UpdateEngine::stop() {
    if (close() != 0 && driver_) driver_->cancelJob();
}

std::vector<LinkEntry> UpdateEngine::connectionEntries() {
    return driver_ ? driver_->connectionEntries() : std::vector<LinkEntry>{};
}

// Lists the ports again, then answers through connectionEntries(), so a missing driver still gives
// an empty list.
std::vector<LinkEntry> UpdateEngine::connectionEntriesAgain() {
    if (driver_) driver_->listConnectionsAgain();
    return connectionEntries();
}

// Without a driver every path is refused, and `problem` says why.
bool UpdateEngine::usePort(std::string_view path, std::string& problem) {
    if (!driver_) {
        problem = "this program has no transport for its product; it takes no port or device";
        return false;
    }
    return driver_->usePort(path, problem);
}

void UpdateEngine::choose(const DeviceSelector& selector) {
    if (driver_) driver_->choose(selector);
}

// A driver that finds its own device never needs a port; any other is satisfied once a choice is
// recorded.
bool UpdateEngine::needsPort() const {
    // No driver is treated like one that needs a choice; the steps deal with it.
    return !driver_ || (!driver_->findsItsOwnDevice() && !driver_->choice());
}

std::vector<LinkEntry> UpdateEngine::listLinks() {
    return driver_ ? driver_->listLinks() : std::vector<LinkEntry>{};
}

std::vector<LinkEntry> UpdateEngine::listInstruments() {
    return driver_ ? driver_->listInstruments() : std::vector<LinkEntry>{};
}

// Empty when there is no driver or nothing has been chosen.
std::string UpdateEngine::lookingFor() const {
    const std::optional<DeviceSelector> chosen = driver_ ? driver_->choice() : std::nullopt;
    return chosen ? selectorText(*chosen) : std::string();
}

std::optional<LinkEntry> UpdateEngine::currentLink() const {
    return driver_ ? driver_->currentLink() : std::nullopt;
}

} // namespace fwup
