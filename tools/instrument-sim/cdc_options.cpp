#include "instrument-sim/cdc_options.h"

#include "instrument-sim/sim_options.h"

#include <iterator>
#include <vector>

namespace fwup::sim {

namespace {

// "ttyACM1:0403:6001": a node name and the device's vendor and product id in hexadecimal.
bool parseDecoy(std::string_view text, Decoy& out) {
    const auto first = text.find(':');
    const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos || first == 0) return false;
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    if (!parseU32("0x" + std::string(text.substr(first + 1, second - first - 1)), vendor) ||
        !parseU32("0x" + std::string(text.substr(second + 1)), product) || vendor > 0xFFFF ||
        product > 0xFFFF)
        return false;
    out = {std::string(text.substr(0, first)), static_cast<std::uint16_t>(vendor),
           static_cast<std::uint16_t>(product)};
    return true;
}

} // namespace

std::string parseCdcOptions(std::span<const std::string_view> args, CdcSimOptions& options) {
    static constexpr std::string_view flags[] = {
        "--help", "-h", "--exit-after-start", "--pace", "--blank", "--bootloader", "--probe-only"};
    const std::vector<std::string_view> valued = valuedOptions(
        {"--summary", "--dump", "--node", "--decoy", "--write-time", "--restart-time"},
        {instrumentOptions, applicationOptions});
    const InstrumentSettings instrument = instrumentSettings(options.identity, options.flashPath,
                                                             options.application, options.faults);
    const auto apply = [&](std::string_view option, std::string_view value) -> std::string {
        std::uint32_t number = 0;
        bool ok = true;
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--exit-after-start") {
            options.serve.exitAfterStart = true;
        } else if (option == "--pace") {
            options.serve.pace = true;
        } else if (option == "--blank") {
            options.blank = true;
        } else if (option == "--bootloader") {
            options.startInBootloader = true;
        } else if (option == "--probe-only") {
            options.text.plainLmr = false;
        } else if (option == "--summary") {
            options.summaryPath = value;
        } else if (option == "--dump") {
            options.dumpPath = value;
        } else if (option == "--node") {
            ok = !value.empty() && value.find('/') == std::string_view::npos;
            options.node = value;
        } else if (option == "--decoy") {
            Decoy decoy;
            ok = parseDecoy(value, decoy) && decoy.node.find('/') == std::string::npos;
            if (ok) options.decoys.push_back(decoy);
        } else if (option == "--write-time") {
            ok = parseU32(value, number) && number <= 1'000'000;
            options.serve.writeTime = std::chrono::microseconds(number);
        } else if (option == "--restart-time") {
            ok = parseU32(value, number) && number <= 60'000;
            options.serve.restartTime = std::chrono::milliseconds(number);
        } else {
            return applyInstrumentOption(option, value, instrument);
        }
        return ok ? std::string() : badValue(option, value);
    };
    if (std::string error = readOptions(args, flags, valued, apply); !error.empty()) return error;
    for (const Decoy& decoy : options.decoys)
        if (decoy.node == options.node)
            return "decoy " + decoy.node + " takes the instrument's node";
    options.text.refuseAccess = options.faults.has(FaultKind::locked);
    const AppVersion& v = options.application.version;
    options.text.identity = "LMR-Hallborn TARVO Dosemeter V" + std::to_string(v.version) + "." +
                            std::to_string(v.subversion) + "." + std::to_string(v.revision) + "." +
                            std::to_string(v.build);
    return {};
}

std::string cdcUsageText() {
    return R"(Usage: instrument-sim cdc [options]

Simulates a TARVO Dosemeter on a testbed of faked USB devices (umockdev): a USB
serial port at /dev/ttyACM0 behind which the instrument's application answers
text lines or its bootloader answers RS frames. Prints "UMOCKDEV_DIR <dir>" as
the first line on stdout; a program run with LD_PRELOAD=libumockdev-preload.so.0
and that UMOCKDEV_DIR sees the devices. Serves until SIGTERM or SIGINT (or
--exit-after-start), then writes a summary and, if asked, dumps its flash.

The application answers "LMR" (and "*DMI*1000*LMR") with "LMR;<who it is>";
"*DMI*1000*SDM", "*DMI*1000*GFA;507318264" and "*DMI*1000*UPD" in this order
restart it into its bootloader: it leaves the bus and comes back under the
same node with product id 0A2B (application: 0A2A, vendor 1F03) and a new
device number. The start-application command restarts it the other way.
Flash: region 0 0x00020000:0x60000 (code), region 1 0xE4201000:0x100 (identity
block of fourteen 32-bit words at its start), the seal word at 0xE4201100.

Line and run:
  --pace               USB full speed (1 us a byte) and --write-time per
                       programmed write block; keeps time by spinning
  --write-time US      flash programming time of one write block (default 1000)
  --restart-time MS    from leaving the bus to coming back (default 150)
  --exit-after-start   exit once the start-application command is answered
  --summary FILE       write the summary to FILE instead of stderr
  --dump FILE          on exit write the flash to FILE: region 0, region 1, then
                       the 4 seal bytes
  --node NAME          the instrument's node (default ttyACM0)
  --decoy NODE:VID:PID another USB serial device, ids in hexadecimal
                       (repeatable; it never answers)

Instrument:
  --bootloader         start in the bootloader instead of the application
  --name TEXT          bootloader name (default "TARVO Dosemeter Bootloader")
  --btl-version N      bootloader version, major*10000+minor*100+patch
                       (default 21003, "2.10.03")
  --serial N           serial number in the identify answer
  --app-version V      application in flash, 3.1.0.5 style (default 3.1.0.5)
  --min-version V      its minimum firmware version (default 3.0)
  --config HEX         its configuration code, 8 hex digits (default 00000000)
  --app-size N         bytes of its code from region 0's start (default 0x10000)
  --blank              erased flash, no application
  --probe-only         the application answers only "*DMI*1000*LMR"
An instrument whose flash holds no complete application (no seal) comes up in
its bootloader, and comes back there when told to start its application.

Flash and power: --flash FILE, --cut-at WHERE and --hold-at WHERE as for the RS
simulator (see instrument-sim --help); the file holds region 0, region 1 and the
seal as --dump writes them.

Faults (--fault KIND[@WHERE], repeatable), as for the RS simulator (see
instrument-sim --help), with one difference:
  locked     the application refuses the access code with "E;03" (and the
             bootloader's flash is write-protected)
  --blocks N           number of write blocks, for middle and last
)";
}

} // namespace fwup::sim
