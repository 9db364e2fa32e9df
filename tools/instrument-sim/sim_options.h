#pragma once

#include "instrument-sim/application.h"
#include "instrument-sim/fault_plan.h"
#include "instrument-sim/flash_model.h"
#include "instrument-sim/rs_session.h"

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fwup::sim {

struct SimOptions {
    std::string linkPath;
    std::string summaryPath;
    std::string dumpPath;
    std::string flashPath;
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
// and flags. `apply` takes each option in turn (an empty value for a flag) and answers with an
// error, or nothing; an option in neither list is unknown. The first error is returned.
std::string
readOptions(std::span<const std::string_view> args, std::span<const std::string_view> flags,
            std::span<const std::string_view> valued,
            const std::function<std::string(std::string_view, std::string_view)>& apply);

// A simulator's options with a value: its own, then those of the shared lists it takes.
std::vector<std::string_view>
valuedOptions(std::initializer_list<std::string_view> own,
              std::initializer_list<std::span<const std::string_view>> shared);

// The options every simulator takes about its flash, the application in it and the faults it
// plays, each with a value.
inline constexpr std::string_view applicationOptions[] = {
    "--flash", "--app-version", "--min-version", "--blocks", "--fault", "--cut-at", "--hold-at"};
// Where they go.
struct ApplicationSettings {
    std::string& flashPath;
    AppVersion& version;
    std::int16_t& minVersion;
    std::int16_t& minSubversion;
    FaultPlan& faults;
};
// The settings of a simulator's flash file, application (any record with the version fields)
// and faults.
template <typename Application>
ApplicationSettings applicationSettings(std::string& flashPath, Application& application,
                                        FaultPlan& faults) {
    return {flashPath, application.version, application.minVersion, application.minSubversion,
            faults};
}
// Takes one of the applicationOptions: "" or why its value is refused.
std::string applyApplicationOption(std::string_view option, std::string_view value,
                                   const ApplicationSettings& settings);

// The options the simulators of bootloaders that take RS frames (RS, CDC) add about their
// identify answer and the application's code and configuration, each with a value.
inline constexpr std::string_view instrumentOptions[] = {"--name", "--btl-version", "--serial",
                                                         "--config", "--app-size"};
// Where they go.
struct InstrumentSettings {
    BootloaderIdentity& identity;
    std::array<std::uint8_t, 4>& config;
    std::uint32_t& codeSize;
    ApplicationSettings application;
};
// The settings of such a simulator's instrument: its bootloader, the application in its flash
// (any record with the version fields, configuration and code size), its faults.
template <typename Application>
InstrumentSettings instrumentSettings(BootloaderIdentity& identity, std::string& flashPath,
                                      Application& application, FaultPlan& faults) {
    return {identity, application.config, application.codeSize,
            applicationSettings(flashPath, application, faults)};
}
// Takes one of the instrumentOptions or applicationOptions: "" or why its value is refused.
std::string applyInstrumentOption(std::string_view option, std::string_view value,
                                  const InstrumentSettings& settings);

// "bad value for --option: 'value'".
std::string badValue(std::string_view option, std::string_view value);
// A number given on the command line: decimal or 0x-prefixed hexadecimal.
bool parseU32(std::string_view text, std::uint32_t& out);

// major * 100 + minor from a name ending in "major.minor" ("... 1.20" gives 120).
std::optional<std::uint16_t> versionFromName(std::string_view name);

std::string usageText();

} // namespace fwup::sim
