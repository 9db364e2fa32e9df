#pragma once

#include "instrument-sim/fault_plan.h"
#include "instrument-sim/meter_model.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fwup::sim {

// The options of "instrument-sim hid".
struct HidSimOptions {
    std::string summaryPath;
    std::string dumpPath;
    std::string flashPath;
    bool exitAfterStart = false;
    bool pace = false;
    bool blank = false;
    bool decoys = true;
    bool help = false;
    std::string product = "multimeter";
    // What the bootloader reports instead of the product's own values.
    std::optional<std::string> name;
    std::optional<std::uint16_t> bootloaderVersion;
    std::optional<std::uint16_t> productId;
    std::optional<std::uint32_t> blockSize;
    MeterApplication application;
    FaultPlan faults;
};

// Parses the arguments after "hid". Empty on success, else a message for the user.
std::string parseHidOptions(std::span<const std::string_view> args, HidSimOptions& options);

// The meter the options describe: the product's with the values given instead. Refers to the
// options' texts.
MeterModel meterModelOf(const HidSimOptions& options);

std::string hidUsageText();

} // namespace fwup::sim
