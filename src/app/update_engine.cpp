#include "app/update_engine.h"

#include "platform/text.h"

#include <utility>

namespace fwup {

UpdateEngine::UpdateEngine(const Resources& resources, EngineSetup setup)
    : resources_(resources), context_{resources,  std::move(setup.words), job_, package_, notices_,
                                      setup.trace},
      driver_(makeSelectedDriver(setup.drivers, context_)),
      exchange_(job_, package_, driver_.get(), std::move(setup.launcher)) {
    for (const std::string& word : context_.words)
        if (equalsIgnoreCase(word, "-CANCEL")) cancelAllowed.store(1);
}

UpdateEngine::~UpdateEngine() = default;

} // namespace fwup
