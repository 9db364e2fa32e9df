/*
 * Builds one instrument's engine: it takes the station's shared device directory or makes its own,
 * builds a driver context over the engine's own job, package and notices, then chooses the driver
 * and the exchange from them.
 */
#include "app/update_engine.h"

#include "link/device_directory.h"
#include "platform/text.h"

#include <utility>

namespace fwup {

// Members are built in declaration order, so devices_ already exists when context_ takes
// *devices_, and context_ exists before the driver is chosen from it.
UpdateEngine::UpdateEngine(const Resources& resources, EngineSetup setup)
    : resources_(resources),
      devices_(setup.devices ? std::move(setup.devices) : std::make_shared<DeviceDirectory>()),
      context_{resources, std::move(setup.words), job_, package_, notices_, *devices_, setup.trace},
      driver_(makeSelectedDriver(setup.drivers, context_)),
      exchange_(job_, package_, driver_.get(), std::move(setup.launcher)) {
    // Every word is checked; any-case "-CANCEL" sets the flag to 1, and a repeat changes nothing.
    for (const std::string& word : context_.words)
        if (equalsIgnoreCase(word, "-CANCEL")) cancelAllowed.store(1);
}

UpdateEngine::~UpdateEngine() = default;

} // namespace fwup
