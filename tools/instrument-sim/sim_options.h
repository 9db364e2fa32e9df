#pragma once

#include "instrument-sim/application.h"
#include "instrument-sim/fault_plan.h"
#include "instrument-sim/flash_model.h"
#include "instrument-sim/rs_session.h"

#include <array>
#include <chrono>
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

// The USB simulators serve several instruments of one product: "--next" starts the options of
// one more. The words of each instrument's group: those before the first "--next", then those
// after each.
std::vector<std::span<const std::string_view>>
instrumentGroups(std::span<const std::string_view> args);

// Reads each of `groups` with readOptions; `apply` takes each option with the number of its group
// (from 0). The options in `lineOptions` concern the line or run and so every instrument on it:
// only the first group may give them.
std::string readInstrumentGroups(
    std::span<const std::span<const std::string_view>> groups,
    std::span<const std::string_view> flags, std::span<const std::string_view> valued,
    std::span<const std::string_view> lineOptions,
    const std::function<std::string(std::size_t, std::string_view, std::string_view)>& apply);

// Whether `option` is one of `list`.
bool listed(std::span<const std::string_view> list, std::string_view option);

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

// The options of a USB instrument's device on the testbed, each with a value.
inline constexpr std::string_view usbDeviceOptions[] = {"--node", "--usb-port", "--usb-serial",
                                                        "--plug-after"};
// What --help says of the USB device options that every USB instrument takes but its node.
inline constexpr std::string_view usbDeviceOptionsHelp =
    R"(  --usb-port PORT      its place on the bus, the USB device's sysfs name:
                       <bus>-<port>[.<port>]..., such as 1-4 or 1-1.4
  --usb-serial TEXT    the serial number its USB device states (sysfs
                       "serial"; printable ASCII, no backslash; default none)
  --plug-after MS      plug it in MS milliseconds after serving starts (default
                       0: before); it is not on the bus until then, and the
                       simulator prints "PLUGGED <k>" on stdout once it is (k
                       from 0 in the order of the instruments)
)";

// A USB instrument's device: its node ("ttyACM0", "hidraw2"), its place on the bus (the USB
// device's sysfs folder name, "1-4" or "1-1.4"), its serial number (the USB device's sysfs
// "serial"; empty: it states none) and when it is plugged in, counted from the start of serving
// (0: before serving starts, with the others). An empty node or port is the instrument's
// default, which its place on the command line decides.
struct UsbDeviceOptions {
    std::string node;
    std::string port;
    std::string serial;
    std::chrono::milliseconds plugAfter{0};
};
// Takes one of the usbDeviceOptions: "" or why its value is refused.
std::string applyUsbDeviceOption(std::string_view option, std::string_view value,
                                 UsbDeviceOptions& device);
// The bus number of a USB port "<bus>-<port>[.<port>]..." (numbers from 1); none when `port` is
// not one.
std::optional<std::uint32_t> usbBusOf(std::string_view port);

// A device the command line puts on a testbed: how a message names it, its node and port, and
// its flash file (empty: none).
struct TestbedDevice {
    std::string who;
    std::string node;
    std::string port;
    std::string flashPath;
};
// The device of the `index`th instrument (from 0) on the testbed: `usb` gets the default node
// and port where the instrument's group gave none.
TestbedDevice placeInstrument(std::size_t index, UsbDeviceOptions& usb,
                              const std::string& flashPath, std::string defaultNode,
                              std::string defaultPort);
// "" or why `devices` cannot share one testbed: two of them on one node or port, or keeping
// their flash in one file.
std::string checkTestbedDevices(std::span<const TestbedDevice> devices);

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
