#include "instrument-sim/instrument_run.h"

namespace fwup::sim {

int runStatus(ServeEnd end, const FlashFile* flashFile, int written) {
    const bool kept = flashFile == nullptr || flashFile->error().empty();
    return end == ServeEnd::failed || !kept ? 1 : written;
}

} // namespace fwup::sim
