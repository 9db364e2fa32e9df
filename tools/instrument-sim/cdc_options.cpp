/*
 * Turns the arguments after "cdc" into CdcSimOptions and supplies the cdc usage text.
 * parseCdcOptions splits the arguments into instrument groups and hands each option to a lambda,
 * which sets either a run-wide field or the group's own CdcInstrumentOptions. It then gives each
 * device its bus place, decoys first and instruments after them. Each instrument's text-session
 * settings (access refusal, identity line) are derived from its faults and application version.
 * The assembled device list is checked last, so clashes between devices surface only after every
 * option has parsed.
 */
#include "instrument-sim/cdc_options.h"

#include "instrument-sim/sim_options.h"

#include <iterator>
#include <vector>

namespace fwup::sim {

namespace {

// "ttyACM1:0403:6001": a node name and the device's vendor and product id in hexadecimal.
bool parseDecoy(std::string_view text, Decoy& out) {
    // When there is no first colon, `second` stays npos, so one test rejects both a missing colon
    // and a missing second colon; `first == 0` rejects an empty node name.
    const auto first = text.find(':');
    const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos || first == 0) return false;
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    // Prefixing "0x" makes parseU32 read the ids as hexadecimal: "ttyACM1:0403:6001" gives vendor
    // 0x0403 and product 0x6001. Anything above 0xFFFF is refused here, before the narrowing casts
    // below could truncate it.
    if (!parseU32("0x" + std::string(text.substr(first + 1, second - first - 1)), vendor) ||
        !parseU32("0x" + std::string(text.substr(second + 1)), product) || vendor > 0xFFFF ||
        product > 0xFFFF)
        return false;
    out = {std::string(text.substr(0, first)), static_cast<std::uint16_t>(vendor),
           static_cast<std::uint16_t>(product)};
    return true;
}

// The place on the bus of the device plugged in `index`th (from 0; the decoys, then the
// instruments).
std::string busPlace(std::size_t index) {
    // Index 0 is "1-2". With two decoys they sit at 1-2 and 1-3, and instrument 0 follows at 1-4.
    return "1-" + std::to_string(2 + index);
}

} // namespace

std::string parseCdcOptions(std::span<const std::string_view> args, CdcSimOptions& options) {
    // Options that take no value; any listed here is read without consuming the next argument.
    static constexpr std::string_view flags[] = {
        "--help", "-h", "--exit-after-start", "--pace", "--blank", "--bootloader", "--probe-only"};
    // The options of the line and run, which the usage text says apply to all instruments and come
    // before the first --next.
    static constexpr std::string_view lineOptions[] = {
        "--help",       "-h",      "--exit-after-start", "--pace",
        "--write-time", "--decoy", "--restart-time"};
    // This cdc simulator's own valued options, joined with those of the shared USB device,
    // instrument and application option tables.
    const std::vector<std::string_view> valued =
        valuedOptions({"--summary", "--dump", "--decoy", "--write-time", "--restart-time"},
                      {usbDeviceOptions, instrumentOptions, applicationOptions});
    const auto groups = instrumentGroups(args);
    // One entry per group, each starting from the defaults, so `apply` can index by group number.
    options.instruments.resize(groups.size());
    const auto apply = [&](std::size_t group, std::string_view option,
                           std::string_view value) -> std::string {
        // Taken for every option, even for run-wide ones that never touch it.
        CdcInstrumentOptions& instrument = options.instruments[group];
        std::uint32_t number = 0;
        bool ok = true;
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--exit-after-start") {
            options.serve.exitAfterStart = true;
        } else if (option == "--pace") {
            options.serve.pace = true;
        } else if (option == "--blank") {
            instrument.blank = true;
        } else if (option == "--bootloader") {
            instrument.startInBootloader = true;
        } else if (option == "--probe-only") {
            // Clearing plainLmr leaves the application answering only "*DMI*1000*LMR", not plain
            // "LMR".
            instrument.text.plainLmr = false;
        } else if (option == "--summary") {
            instrument.summaryPath = value;
        } else if (option == "--dump") {
            instrument.dumpPath = value;
        } else if (option == "--decoy") {
            Decoy decoy;
            // The node must be a bare name; a '/' would make it a path, not a node.
            ok = parseDecoy(value, decoy) && decoy.node.find('/') == std::string::npos;
            if (ok) options.decoys.push_back(decoy);
        } else if (option == "--write-time") {
            // The value is stored even when parsing fails, but `ok` false still ends the run with
            // badValue. The limit is 1,000,000 us, one second per write block.
            ok = parseU32(value, number) && number <= 1'000'000;
            options.serve.writeTime = std::chrono::microseconds(number);
        } else if (option == "--restart-time") {
            // At most 60,000 ms, one minute, from leaving the bus to coming back.
            ok = parseU32(value, number) && number <= 60'000;
            options.serve.restartTime = std::chrono::milliseconds(number);
        } else if (listed(usbDeviceOptions, option)) {
            return applyUsbDeviceOption(option, value, instrument.usb);
        } else {
            return applyInstrumentOption(
                option, value,
                instrumentSettings(instrument.identity, instrument.flashPath,
                                   instrument.application, instrument.faults));
        }
        // Every option handled in this lambda funnels its failure into one message naming the
        // option and its value.
        return ok ? std::string() : badValue(option, value);
    };
    // An error here returns before any bus place is assigned or the devices are checked.
    if (std::string error = readInstrumentGroups(groups, flags, valued, lineOptions, apply);
        !error.empty())
        return error;

    std::vector<TestbedDevice> devices;
    for (std::size_t i = 0; i < options.decoys.size(); ++i) {
        Decoy& decoy = options.decoys[i];
        // A decoy's port always comes from its order on the line.
        decoy.port = busPlace(i);
        devices.push_back({"decoy " + decoy.node, decoy.node, decoy.port, ""});
    }
    for (std::size_t k = 0; k < options.instruments.size(); ++k) {
        CdcInstrumentOptions& instrument = options.instruments[k];
        // The default node "ttyACM<k>" and the port after all decoys are offered to
        // placeInstrument; the usage text says they hold unless the instrument's options say
        // otherwise.
        devices.push_back(placeInstrument(k, instrument.usb, instrument.flashPath,
                                          "ttyACM" + std::to_string(k),
                                          busPlace(options.decoys.size() + k)));
        // Tied to the locked fault, the application refuses the access code ("E;03" per the usage
        // text).
        instrument.text.refuseAccess = instrument.faults.has(FaultKind::locked);
        const AppVersion& v = instrument.application.version;
        instrument.text.identity = "LMR-Hallborn TARVO Dosemeter V" + std::to_string(v.version) +
                                   "." + std::to_string(v.subversion) + "." +
                                   std::to_string(v.revision) + "." + std::to_string(v.build);
    }
    // Decoys and instruments are checked together, since per the usage text no two devices may
    // share a node, USB port or flash file.
    return checkTestbedDevices(devices);
}

// The shared usbDeviceOptionsHelp text is spliced in between the instrument options, so both raw
// strings must keep its two-space indent and column layout.
std::string cdcUsageText() {
    return std::string(R"(Usage: instrument-sim cdc [options] [--next [instrument options]]...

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

Several instruments: each --next starts the instrument options of one more
Dosemeter, from the defaults. They are plugged in in the order given, after
the decoys (one with --plug-after when its time comes); instrument k (from 0)
is at node ttyACM<k> and USB port 1-<2+decoys+k> unless told. Each writes its
own summary and dump; the options of the line and run apply to all and come
before the first --next. No two devices may share a node, a USB port or a
flash file.

Line and run:
  --pace               USB full speed (1 us a byte) and --write-time per
                       programmed write block; keeps time by spinning
  --write-time US      flash programming time of one write block (default 1000)
  --restart-time MS    from leaving the bus to coming back (default 150)
  --exit-after-start   each instrument ends once its start-application command
                       is answered; the simulator exits when all have ended
  --decoy NODE:VID:PID another USB serial device, ids in hexadecimal
                       (repeatable; it never answers), at USB ports 1-2, 1-3, ...

Instrument:
  --summary FILE       write the summary to FILE instead of stderr
  --dump FILE          on exit write the flash to FILE: region 0, region 1, then
                       the 4 seal bytes
  --node NAME          its node (default ttyACM0)
)") + std::string(usbDeviceOptionsHelp) +
           R"(  --bootloader         start in the bootloader instead of the application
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
