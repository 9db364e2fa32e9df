#pragma once

#include "instrument-sim/application.h"
#include "instrument-sim/fault_plan.h"
#include "instrument-sim/flash_model.h"
#include "instrument-sim/rs_session.h"

#include <array>
#include <functional>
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

// What every simulator's command line shares: options written "--name value" or "--name=value",
// and flags. `takesValue` says whether an option wants a value (none: no such option); `apply`
// takes each option in turn (an empty value for a flag) and answers with an error, or nothing.
// The first error is returned.
std::string
readOptions(std::span<const std::string_view> args,
            const std::function<std::optional<bool>(std::string_view)>& takesValue,
            const std::function<std::string(std::string_view, std::string_view)>& apply);
// "bad value for --option: 'value'".
std::string badValue(std::string_view option, std::string_view value);
// Decimal or 0x-prefixed hexadecimal.
bool parseU32(std::string_view text, std::uint32_t& out);
// A configuration code: 8 hexadecimal digits in flash byte order.
bool parseConfig(std::string_view text, std::array<std::uint8_t, 4>& out);

// major * 100 + minor from a name ending in "major.minor" ("... 1.20" gives 120).
std::optional<std::uint16_t> versionFromName(std::string_view name);

std::string usageText();

} // namespace fwup::sim
