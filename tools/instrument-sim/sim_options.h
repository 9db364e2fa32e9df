#pragma once

#include "instrument-sim/application.h"
#include "instrument-sim/fault_plan.h"
#include "instrument-sim/flash_model.h"
#include "instrument-sim/rs_session.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fwup::sim {

struct SimOptions {
    std::string linkPath;
    std::string summaryPath;
    std::string dumpPath;
    bool exitAfterStart = false;
    bool pace = false;
    bool blank = false;
    bool help = false;
    BootloaderIdentity identity;
    FlashRange region0{0x104000, 0x7BFFC};
    FlashRange region1{};
    InstalledApplication application;
    FaultPlan faults;
};

// Parses the arguments after the program name. Empty on success, else a message for the user.
std::string parseOptions(std::span<const std::string_view> args, SimOptions& options);

// A number given on the command line: decimal or 0x-prefixed hexadecimal.
bool parseU32(std::string_view text, std::uint32_t& out);

// major * 100 + minor from a name ending in "major.minor" ("... 1.20" gives 120).
std::optional<std::uint16_t> versionFromName(std::string_view name);

std::string usageText();

} // namespace fwup::sim
