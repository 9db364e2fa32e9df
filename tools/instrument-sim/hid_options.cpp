/*
 * Turns the arguments of the hid simulator into run-wide settings plus one settings record per
 * instrument group. The groups are read by readInstrumentGroups, which hands each option and its
 * value, with its group index, to the `apply` callback. That callback either sets a field, hands
 * the option to the shared USB or application parsers, or returns an error text. After that, the
 * decoys and instruments are placed as testbed devices, and the device check decides the final
 * result. meterModelOf() lays the per-instrument overrides over the chosen product's model, and
 * hidUsageText() builds the help text.
 */
#include "instrument-sim/hid_options.h"

#include "instrument-sim/sim_options.h"

#include <vector>

namespace fwup::sim {

namespace {

// A number of at most `max`, decimal or 0x-hexadecimal, into `out`: "" or why it is refused.
template <typename T>
std::string number(std::string_view option, std::string_view value, std::uint32_t max,
                   std::optional<T>& out) {
    // `max` is checked before the narrowing cast, so `T` never silently truncates: "0x10000" for a
    // 16-bit field is refused as a bad value.
    std::uint32_t n = 0;
    if (!parseU32(value, n) || n > max) return badValue(option, value);
    out = static_cast<T>(n);
    return {};
}

} // namespace

std::string parseHidOptions(std::span<const std::string_view> args, HidSimOptions& options) {
    static constexpr std::string_view flags[] = {"--help",  "-h",          "--pace",
                                                 "--blank", "--no-decoys", "--exit-after-start"};
    static constexpr std::string_view lineOptions[] = {"--help", "-h", "--pace", "--no-decoys",
                                                       "--exit-after-start"};
    // Options that take a value: the hid-specific ones here, plus every option named in the shared
    // USB device and application lists.
    const std::vector<std::string_view> valued =
        valuedOptions({"--summary", "--dump", "--product", "--name", "--btl-version",
                       "--product-id", "--block-size"},
                      {usbDeviceOptions, applicationOptions});
    // Each group produces one instrument record; the records are created before any option is
    // applied, so `apply` can index them by group.
    const auto groups = instrumentGroups(args);
    options.instruments.resize(groups.size());
    const auto apply = [&](std::size_t group, std::string_view option,
                           std::string_view value) -> std::string {
        // The reference is taken even for run-wide options, which is harmless because every group
        // index has a record.
        HidInstrumentOptions& instrument = options.instruments[group];
        // Help, pace, exit-after-start and no-decoys set fields of the whole run wherever they
        // appear; they make up lineOptions above, while --blank is kept out because it belongs to
        // one instrument.
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--pace") {
            options.pace = true;
        } else if (option == "--exit-after-start") {
            options.exitAfterStart = true;
        } else if (option == "--blank") {
            instrument.blank = true;
        } else if (option == "--no-decoys") {
            options.decoys = false;
        } else if (option == "--summary") {
            instrument.summaryPath = value;
        } else if (option == "--dump") {
            instrument.dumpPath = value;
        } else if (option == "--product") {
            // A product is stored only if findMeterModel knows it.
            if (!findMeterModel(value)) return badValue(option, value);
            instrument.product = value;
        } else if (option == "--name") {
            // Counted in bytes of the value as given: 31 are accepted, 32 are refused.
            if (value.size() > 31) return "--name is longer than 31 characters";
            instrument.name = std::string(value);
        } else if (option == "--btl-version") {
            return number(option, value, 0xFFFF, instrument.bootloaderVersion);
        } else if (option == "--product-id") {
            return number(option, value, 0xFFFF, instrument.productId);
        } else if (option == "--block-size") {
            // A block size may use the full 32-bit range.
            return number(option, value, 0xFFFFFFFF, instrument.blockSize);
        } else if (listed(usbDeviceOptions, option)) {
            return applyUsbDeviceOption(option, value, instrument.usb);
        } else {
            return applyApplicationOption(option, value,
                                          applicationSettings(instrument.flashPath,
                                                              instrument.application,
                                                              instrument.faults));
        }
        // Branches that only set a field end here and succeed.
        return {};
    };
    if (std::string error = readInstrumentGroups(groups, flags, valued, lineOptions, apply);
        !error.empty())
        return error;

    std::vector<TestbedDevice> devices;
    // Decoys enter the list before the instruments, so they take part in the device check too.
    if (options.decoys) {
        for (const HidDecoyPlace& decoy : {keyboardDecoy, vendorDecoy})
            devices.push_back({"decoy " + std::string(decoy.node), std::string(decoy.node),
                               std::string(decoy.port), ""});
    }
    for (std::size_t k = 0; k < options.instruments.size(); ++k) {
        HidInstrumentOptions& instrument = options.instruments[k];
        // The defaults put instrument k at node hidraw<2+k> and port 1-<3+k>, so instrument 0 is
        // hidraw2 on 1-3, just past the decoys; its USB options are passed along with them.
        devices.push_back(placeInstrument(k, instrument.usb, instrument.flashPath,
                                          "hidraw" + std::to_string(2 + k),
                                          "1-" + std::to_string(3 + k)));
    }
    // The device check's answer becomes the parse's answer, so a clash between placed devices
    // fails the parse just as a bad option would.
    return checkTestbedDevices(devices);
}

MeterModel meterModelOf(const HidInstrumentOptions& options) {
    // Only the fields that were given replace the product's values; the rest keep the model's
    // defaults.
    MeterModel model = *findMeterModel(options.product);
    if (options.name) model.name = *options.name;
    if (options.bootloaderVersion) model.bootloaderVersion = *options.bootloaderVersion;
    if (options.productId) model.productId = *options.productId;
    if (options.blockSize) model.blockSize = *options.blockSize;
    return model;
}

std::string hidUsageText() {
    // The help text is made of two raw strings with the shared USB device option help between
    // them, placed among the instrument options. Its byte sequence 21 43 65 87 is sealMarker in
    // the little-endian order the flash dump holds.
    return std::string(R"(Usage: instrument-sim hid [options] [--next [instrument options]]...

Simulates a TARVO meter's HID bootloader on a testbed of faked USB devices
(umockdev). Prints "UMOCKDEV_DIR <dir>" as the first line on stdout: a program
started with LD_PRELOAD=libumockdev-preload.so.0 and UMOCKDEV_DIR=<dir> sees the
instrument as /dev/hidraw2 (vendor 1f03, usage page 0xFF00), and beside it two
decoys: a keyboard of the same vendor and product id (usage page 0x0001,
/dev/hidraw0, USB port 1-1) and a vendor-page device of vendor 1234
(/dev/hidraw1, 1-2). Serves until SIGTERM or SIGINT (or --exit-after-start),
then writes a summary and, if asked, dumps its flash.

Several instruments: each --next starts the instrument options of one more
meter, from the defaults. They are plugged in in the order given, after the
decoys (one with --plug-after when its time comes; the decoys always at
start); instrument k (from 0) is at node hidraw<2+k> and USB port 1-<3+k>
unless told. Each writes its own summary (the first's also counts the bytes
the decoys received) and dump; the options of the run apply to all and come
before the first --next. No two devices may share a node, a USB port or a
flash file.

Run:
  --pace               one report per millisecond in each direction, as USB full
                       speed interrupt endpoints carry them; keeps time by spinning
  --exit-after-start   each instrument ends once its start-application command
                       is answered; the simulator exits when all have ended
  --no-decoys          plug in the instruments only

Instrument:
  --summary FILE       write the summary to FILE instead of stderr
  --dump FILE          on exit write the flash to FILE: the whole flash range,
                       then the 4 bytes behind it where finish marks a complete
                       application (21 43 65 87)
  --node NAME          its hidraw node (default hidraw2)
)") + std::string(usbDeviceOptionsHelp) +
           R"(  --product multimeter|mas   multimeter (default): "TARVO Multimeter", product id
                       0x0B01, flash 0x104000 length 0x3C000, block size 256,
                       reports 65/65 bytes, bootloader version 105, identity
                       block at 0x104040; mas: "TARVO mAs", 0x0C01, flash
                       0x104000 length 0x1C000, block size 128, input report 65
                       and output report 129 bytes, bootloader version 210,
                       identity block at 0x104100
  --name TEXT          device name in the identify answer (at most 31 characters)
  --btl-version N      bootloader version in the identify answer
  --product-id N       USB product id
  --block-size N       write block size in the identify answer

Application already in flash (ignored with --blank):
  --app-version V      1.9.0.3 style, or 2.1rc3.45 (default 1.9.0.3)
  --min-version V      minimum firmware version (default 1.0)
  --blank              start with erased flash and no application

Flash and power: --flash FILE, --cut-at WHERE and --hold-at WHERE as for the RS
simulator (see instrument-sim --help); the file holds the flash range and the 4
bytes behind it, as --dump writes them.

Faults (--fault KIND[@WHERE], repeatable; each fires once unless noted):
  lost       the status report that ends the request is not sent (for a write
             block the one after its data)
  corrupt    that status report is sent with its first byte altered
  silence    the request is neither carried out nor answered
  error[=S]  the write block is not programmed; its status is "ERROR" with code
             S (default 5, an error at an address), its address and first byte
  unplug     the instrument is unplugged instead of answering
  locked     (no WHERE; always) erase, finish and write blocks are refused with
             code 1: the instrument is locked
  checksum   (no WHERE; always) every checksum answer carries a wrong CRC
WHERE is a command (identify, erase, write, finish, blank, checksum, start,
family: its first request) or a write block: first, middle, last or N (1-based,
counted from the last erase). Default: the first write block.
  --blocks N           number of write blocks the update will send, for middle
                       (block (N+1)/2) and last (block N); without it middle is
                       the first block reaching the middle of the flash, and last
                       the block holding the flash's last word (which a package
                       that ends earlier never writes)

The device side in brief: write blocks must be of the block size (else code 3),
at a word address inside the flash (else code 2); programming that would need a
0 -> 1 bit is refused with code 5, the word's address and the datum's low byte.
The family query (0x80) answers with the 64 bytes of flash from the identity
block's address as they stand: 0xFF throughout while it is erased.
)";
}

} // namespace fwup::sim
