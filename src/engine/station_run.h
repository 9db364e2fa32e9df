#pragma once

#include "engine/station_scheduler.h"
#include "engine/update_engine.h"

#include <memory>
#include <string>

namespace fwup {

class Resources;

// A station's run of one instrument on an engine of its own, made of `setup` (the station's
// words and its one directory of the devices present): an AutoPresser answers every stage as
// --yes does, the steps run on a thread of their own and end at the first failure, and their
// reports wait for the station's thread. The instrument is `selector`; `asPort`: a serial port
// by its path, put into the transport's table (RS232). `waitSeconds`: --wait for its instrument
// (0: no end). None, with `problem`, when the port cannot be used.
std::unique_ptr<StationRun> makeEngineRun(const Resources& resources, EngineSetup setup,
                                          const DeviceSelector& selector, bool asPort,
                                          unsigned waitSeconds, std::string& problem);

} // namespace fwup
