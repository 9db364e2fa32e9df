#pragma once

#include "instrument-sim/fault_plan.h"
#include "instrument-sim/meter_model.h"
#include "instrument-sim/sim_options.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fwup::sim {

// One TARVO meter of "instrument-sim hid": the options of its group.
struct HidInstrumentOptions {
    std::string summaryPath;
    std::string dumpPath;
    std::string flashPath;
    bool blank = false;
    UsbDeviceOptions usb;
    std::string product = "multimeter";
    // What the bootloader reports instead of the product's own values.
    std::optional<std::string> name;
    std::optional<std::uint16_t> bootloaderVersion;
    std::optional<std::uint16_t> productId;
    std::optional<std::uint32_t> blockSize;
    MeterApplication application;
    FaultPlan faults;
};

// The options of "instrument-sim hid": those of the run, and the meters in the order they are
// given (one group each, "--next" between them).
struct HidSimOptions {
    bool exitAfterStart = false;
    bool pace = false;
    bool decoys = true;
    bool help = false;
    std::vector<HidInstrumentOptions> instruments;
};

// The decoys' nodes and places on the bus, plugged in before the meters unless --no-decoys: a
// keyboard of the meter's vendor and product id, and a vendor-page device of another vendor.
struct HidDecoyPlace {
    std::string_view node;
    std::string_view port;
};
inline constexpr HidDecoyPlace keyboardDecoy{"hidraw0", "1-1"};
inline constexpr HidDecoyPlace vendorDecoy{"hidraw1", "1-2"};

// Parses the arguments after "hid". Empty on success, else a message for the user.
std::string parseHidOptions(std::span<const std::string_view> args, HidSimOptions& options);

// The meter the options describe: the product's with the values given instead. Refers to the
// options' texts.
MeterModel meterModelOf(const HidInstrumentOptions& options);

std::string hidUsageText();

} // namespace fwup::sim
