/*
 * Turns the RS simulator's command line into settings. readOptions splits each word into option
 * and value (as "--opt value" or "--opt=value"), checks it against the flag and valued lists, and
 * hands it to an apply callback. The apply functions write through settings structs whose members
 * are references into the caller's records, so parsing fills SimOptions directly. For USB
 * simulators, instrumentGroups cuts the arguments at "--next" and readInstrumentGroups reads each
 * group, allowing line-wide options only in the first. parseOptions ties these together, then
 * checks the flash layout and derives the bootloader version from the name when none was given.
 */
#include "instrument-sim/sim_options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace fwup::sim {

// The "0x" prefix is taken only when at least one character follows it. So "0x" alone is read in
// base 10 and fails because the 'x' is left over. from_chars on an unsigned type rejects a sign,
// and it reports out-of-range values as an error, so anything above 0xFFFFFFFF fails.
bool parseU32(std::string_view text, std::uint32_t& out) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    // Only an empty input gets here empty, since a stripped prefix always leaves at least one
    // character.
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    // The whole text must be consumed, so "12a" or "0x1G" fails instead of giving a partial
    // number.
    return ec == std::errc{} && end == text.data() + text.size();
}

namespace {

// Splits "START:LEN" at the first colon, as in "0x104000:0x7BFFC", and reads each half with
// parseU32. With a second colon, the extra part ends up in the length and makes it fail. `out` may
// be partly written when the result is false.
bool parseRange(std::string_view text, FlashRange& out) {
    const auto colon = text.find(':');
    return colon != std::string_view::npos && parseU32(text.substr(0, colon), out.start) &&
           parseU32(text.substr(colon + 1), out.length);
}

// A configuration code: 8 hexadecimal digits in flash byte order.
bool parseConfig(std::string_view text, std::array<std::uint8_t, 4>& out) {
    // Each pair of hex digits becomes one byte in order, so "12345678" gives {0x12, 0x34, 0x56,
    // 0x78}. Two hex digits always fit a byte, so the only failures are a non-hex character or a
    // pair with only one digit read.
    if (text.size() != 8) return false;
    for (std::size_t k = 0; k < 4; ++k) {
        auto [end, ec] = std::from_chars(text.data() + 2 * k, text.data() + 2 * k + 2, out[k], 16);
        if (ec != std::errc{} || end != text.data() + 2 * k + 2) return false;
    }
    return true;
}

} // namespace

// Uses the text after the last space, or the whole name if there is none, and splits it at the
// first dot. "SWIFTPROBEnetline 1.20" gives 1 and 20, so 120. "1.2" gives 102, because the minor
// part is read as a number and not as digits. "1.2.3" fails because "2.3" is not a number.
std::optional<std::uint16_t> versionFromName(std::string_view name) {
    const auto space = name.rfind(' ');
    const std::string_view number = name.substr(space == std::string_view::npos ? 0 : space + 1);
    const auto dot = number.find('.');
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    if (dot == std::string_view::npos || !parseU32(number.substr(0, dot), major) ||
        !parseU32(number.substr(dot + 1), minor) || major * 100 + minor > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(major * 100 + minor);
}

bool listed(std::span<const std::string_view> list, std::string_view option) {
    return std::find(list.begin(), list.end(), option) != list.end();
}

std::string
readOptions(std::span<const std::string_view> args, std::span<const std::string_view> flags,
            std::span<const std::string_view> valued,
            const std::function<std::string(std::string_view, std::string_view)>& apply) {
    // The "=" form is recognised only after "--", so "-h=x" stays one word and is reported as
    // unknown. The split is at the first '=', so a value may itself contain '='. "--link=" gives
    // an empty value that still counts as given.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view option = args[i];
        std::string_view value;
        bool hasValue = false;
        if (const auto eq = option.find('=');
            option.starts_with("--") && eq != std::string_view::npos) {
            value = option.substr(eq + 1);
            option = option.substr(0, eq);
            hasValue = true;
        }
        const bool wantsValue = listed(valued, option);
        if (!wantsValue && !listed(flags, option))
            return "unknown option '" + std::string(args[i]) + "' (see --help)";
        if (!wantsValue && hasValue) return std::string(option) + " takes no value";
        if (wantsValue && !hasValue) {
            if (i + 1 >= args.size()) return std::string(option) + " needs a value";
            // Takes the next word as the value even if it starts with "--", and advances i so the
            // loop does not read that word as an option.
            value = args[++i];
        }
        // Flags arrive with an empty value. Parsing stops at the first error, but the options
        // before it have already been applied.
        if (std::string error = apply(option, value); !error.empty()) return error;
    }
    return {};
}

// The loop runs one step past the end so the last group is closed too. {"a", "--next", "b"} gives
// {a} and {b}. No arguments give one empty group, and a leading or trailing "--next" gives an
// empty group at that end. There is always one more group than there are "--next" words.
std::vector<std::span<const std::string_view>>
instrumentGroups(std::span<const std::string_view> args) {
    std::vector<std::span<const std::string_view>> groups;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= args.size(); ++i) {
        if (i < args.size() && args[i] != "--next") continue;
        groups.push_back(args.subspan(start, i - start));
        start = i + 1;
    }
    return groups;
}

std::string readInstrumentGroups(
    std::span<const std::span<const std::string_view>> groups,
    std::span<const std::string_view> flags, std::span<const std::string_view> valued,
    std::span<const std::string_view> lineOptions,
    const std::function<std::string(std::size_t, std::string_view, std::string_view)>& apply) {
    for (std::size_t group = 0; group < groups.size(); ++group) {
        // A fresh lambda is built for each group so that `group` refers to the current index. Line
        // options are passed on unchanged in group 0.
        const auto applyInGroup = [&](std::string_view option,
                                      std::string_view value) -> std::string {
            if (group > 0 && listed(lineOptions, option))
                return std::string(option) +
                       " applies to every instrument: give it before the first --next";
            return apply(group, option, value);
        };
        if (std::string error = readOptions(groups[group], flags, valued, applyInGroup);
            !error.empty())
            return error;
    }
    return {};
}

// Duplicates between the lists are kept; that is harmless, because listed only tests whether an
// option is present.
std::vector<std::string_view>
valuedOptions(std::initializer_list<std::string_view> own,
              std::initializer_list<std::span<const std::string_view>> shared) {
    std::vector<std::string_view> valued(own);
    for (const std::span<const std::string_view> list : shared)
        valued.insert(valued.end(), list.begin(), list.end());
    return valued;
}

// `settings` is const, but its members are references, so every assignment here lands in the
// caller's records. Options not matched by any branch return an empty string; the caller's valued
// list decides which options reach this function.
std::string applyApplicationOption(std::string_view option, std::string_view value,
                                   const ApplicationSettings& settings) {
    std::uint32_t number = 0;
    bool ok = true;
    if (option == "--app-version") {
        const auto version = parseAppVersion(value);
        ok = version.has_value();
        // The version is stored only when parseAppVersion accepts the text.
        if (ok) settings.version = *version;
    } else if (option == "--min-version") {
        const auto version = parseMinVersion(value);
        ok = version.has_value();
        if (ok) {
            // Element 0 of the parsed pair is the minimum version and element 1 the minimum
            // subversion.
            settings.minVersion = (*version)[0];
            settings.minSubversion = (*version)[1];
        }
    } else if (option == "--blocks") {
        ok = parseU32(value, number) && number > 0;
        settings.faults.setExpectedBlocks(number);
    } else if (option == "--fault") {
        // FaultPlan::add answers with its own message, or with an empty one on success, so its
        // result is returned without going through badValue.
        return settings.faults.add(value);
    } else if (option == "--cut-at" || option == "--hold-at") {
        // --cut-at and --hold-at share one parser and differ only in the FaultKind passed, power
        // cut or hold.
        return settings.faults.addStop(option == "--cut-at" ? FaultKind::powerCut : FaultKind::hold,
                                       value);
    } else if (option == "--flash") {
        ok = !value.empty();
        settings.flashPath = value;
    }
    return ok ? std::string() : badValue(option, value);
}

std::string applyInstrumentOption(std::string_view option, std::string_view value,
                                  const InstrumentSettings& settings) {
    std::uint32_t number = 0;
    bool ok = true;
    if (option == "--name") {
        // Keep room for the rest of the identify answer in one frame.
        if (value.size() > 200) return "--name is longer than 200 characters";
        settings.identity.name = value;
    } else if (option == "--btl-version") {
        ok = parseU32(value, number) && number <= 0xFFFF;
        settings.identity.version = static_cast<std::uint16_t>(number);
    } else if (option == "--serial") {
        ok = parseU32(value, settings.identity.serialNumber);
    } else if (option == "--config") {
        ok = parseConfig(value, settings.config);
    } else if (option == "--app-size") {
        ok = parseU32(value, settings.codeSize);
    } else {
        // Every option that is not an instrument option is passed to the application options,
        // which handle the shared list.
        return applyApplicationOption(option, value, settings.application);
    }
    return ok ? std::string() : badValue(option, value);
}

// For "1-1.4", the bus is 1 and the hub ports are "1" and "4". Every part must be a plain decimal
// number of at least 1, so "0x1", "+1" and "0" are rejected. The hub ports are only checked; the
// bus number is all that is returned.
std::optional<std::uint32_t> usbBusOf(std::string_view port) {
    // Numbers from 1, as the kernel counts buses and hub ports.
    const auto number = [](std::string_view text, std::uint32_t& out) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos &&
               parseU32(text, out) && out > 0;
    };
    const auto dash = port.find('-');
    std::uint32_t bus = 0;
    if (dash == std::string_view::npos || !number(port.substr(0, dash), bus)) return std::nullopt;
    std::string_view hubPorts = port.substr(dash + 1);
    // Each pass checks the part before the next dot. substr(0, npos) takes the rest when there is
    // no dot, which ends the loop. A trailing dot, as in "1-4.", leaves an empty part and fails.
    for (;;) {
        const auto dot = hubPorts.find('.');
        std::uint32_t hubPort = 0;
        if (!number(hubPorts.substr(0, dot), hubPort)) return std::nullopt;
        if (dot == std::string_view::npos) return bus;
        hubPorts.remove_prefix(dot + 1);
    }
}

std::string applyUsbDeviceOption(std::string_view option, std::string_view value,
                                 UsbDeviceOptions& device) {
    bool ok = true;
    if (option == "--node") {
        // A node is a bare device name such as "ttyACM0", so a '/' is not allowed.
        ok = !value.empty() && value.find('/') == std::string_view::npos;
        device.node = value;
    } else if (option == "--usb-port") {
        ok = usbBusOf(value).has_value();
        // The port is stored even when it is rejected, but the returned error stops parsing
        // anyway.
        device.port = value;
    } else if (option == "--usb-serial") {
        // A USB string descriptor holds at most 126 characters; the testbed's attribute files
        // take printable text without escapes.
        ok = !value.empty() && value.size() <= 126 &&
             std::all_of(value.begin(), value.end(),
                         [](char c) { return c >= ' ' && c <= '~' && c != '\\'; });
        device.serial = value;
    }
    return ok ? std::string() : badValue(option, value);
}

TestbedDevice placeInstrument(std::size_t index, UsbDeviceOptions& usb,
                              const std::string& flashPath, std::string defaultNode,
                              std::string defaultPort) {
    // The defaults are used only where the instrument's group left the node or port empty. Either
    // way the chosen values are written back into `usb`, so the caller sees them.
    if (usb.node.empty()) usb.node = std::move(defaultNode);
    if (usb.port.empty()) usb.port = std::move(defaultPort);
    // index is counted from 0, so the message counts from 1: index 0 becomes "instrument 1".
    return {"instrument " + std::to_string(index + 1), usb.node, usb.port, flashPath};
}

// Compares every pair once and returns the first clash it finds, checking node, then port, then
// flash file. Devices without a flash file never clash on it.
std::string checkTestbedDevices(std::span<const TestbedDevice> devices) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        for (std::size_t j = i + 1; j < devices.size(); ++j) {
            const TestbedDevice& a = devices[i];
            const TestbedDevice& b = devices[j];
            const std::string both = a.who + " and " + b.who;
            if (a.node == b.node) return both + " share node " + a.node;
            if (a.port == b.port) return both + " share USB port " + a.port;
            if (!a.flashPath.empty() && a.flashPath == b.flashPath)
                return both + " share flash file " + a.flashPath;
        }
    }
    return {};
}

std::string badValue(std::string_view option, std::string_view value) {
    return "bad value for " + std::string(option) + ": '" + std::string(value) + "'";
}

std::string parseOptions(std::span<const std::string_view> args, SimOptions& options) {
    static constexpr std::string_view flags[] = {"--help", "-h", "--exit-after-start", "--pace",
                                                 "--blank"};
    const std::vector<std::string_view> valued =
        valuedOptions({"--link", "--summary", "--dump", "--region0", "--region1", "--layout"},
                      {instrumentOptions, applicationOptions});
    const InstrumentSettings instrument = instrumentSettings(options.identity, options.flashPath,
                                                             options.application, options.faults);
    bool versionGiven = false;
    // Options shared with other simulators go to applyInstrumentOption. The options handled
    // directly here are those only this simulator takes.
    const auto apply = [&](std::string_view option, std::string_view value) -> std::string {
        bool ok = true;
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--exit-after-start") {
            options.exitAfterStart = true;
        } else if (option == "--pace") {
            options.pace = true;
        } else if (option == "--blank") {
            options.blank = true;
        } else if (option == "--link") {
            options.linkPath = value;
        } else if (option == "--summary") {
            options.summaryPath = value;
        } else if (option == "--dump") {
            options.dumpPath = value;
        } else if (option == "--region0") {
            ok = parseRange(value, options.region0);
        } else if (option == "--region1") {
            ok = parseRange(value, options.region1);
        } else if (option == "--layout") {
            const auto layout = parseLayout(value);
            ok = layout.has_value();
            if (ok) options.application.layout = *layout;
        } else {
            // This is recorded before the value is checked, but a bad value returns an error and
            // ends parsing, so the flag matters only on success.
            versionGiven = versionGiven || option == "--btl-version";
            return applyInstrumentOption(option, value, instrument);
        }
        return ok ? std::string() : badValue(option, value);
    };
    if (std::string error = readOptions(args, flags, valued, apply); !error.empty()) return error;

    // The regions are checked only after every option is read, so --region0 and --region1 may be
    // given in any order. region1 defaults to {}.
    if (std::string error = FlashModel::checkLayout(options.region0, options.region1);
        !error.empty())
        return error;
    // This runs after all options, so "--name 'X 2.05'" gives 205 wherever it appears. A name
    // whose last word is not "major.minor" falls back to 100.
    if (!versionGiven)
        options.identity.version = versionFromName(options.identity.name).value_or(100);
    return {};
}

std::string usageText() {
    // The help text is plain text. It is not built from the flag and valued lists, so an added
    // option must be described here separately.
    return R"(Usage: instrument-sim [options]

Simulates a SWIFTPROBE instrument's RS bootloader on a pseudo-terminal. Prints
"PORT /dev/pts/N" as the first line on stdout, then serves until SIGTERM or
SIGINT (or --exit-after-start). On exit it writes a summary and, if asked,
dumps its flash.

Line and run:
  --link PATH          also make PATH a symbolic link to the port (removed on exit)
  --pace               send and take bytes at the speed of a 115200 8-O-1 wire
                       (11 bits, about 95.5 us per byte); keeps time by spinning,
                       so it keeps one core busy while it runs
  --exit-after-start   exit once the start-application command is answered
  --summary FILE       write the summary to FILE instead of stderr
  --dump FILE          on exit write the flash to FILE: the raw bytes of region 0,
                       then the 4 seal bytes, then region 1's bytes if there is one

Bootloader:
  --name TEXT          bootloader name (default "SWIFTPROBEnetline 1.20")
  --btl-version N      version number in the identify answer
                       (default from the name: "1.20" gives 120)
  --serial N           serial number in the identify answer
  --region0 START:LEN  flash region 0 (default 0x104000:0x7BFFC); the seal word
                       follows it
  --region1 START:LEN  a second flash region (default none)

Application already in flash (ignored with --blank):
  --layout NAME        identity block layout at 0x104040: current (default), com,
                       oldest, or later (one no updater knows yet)
  --app-version V      1.5.0.200 style, or 2.1rc3.45 for a release candidate
                       (default 1.5.0.200)
  --min-version V      minimum firmware version, current and later layouts
                       (default 1.0)
  --config HEX         configuration code, 8 hex digits in flash byte order
                       (default 00000000)
  --app-size N         bytes of application code from region 0's start (default 0x4000)
  --blank              start with erased flash and no seal instead

Flash and power:
  --flash FILE         keep the flash in FILE, laid out as --dump writes it: start
                       from it when it exists (the application options and
                       --blank then do not apply), else create it from the flash
                       the options make. Every erase step, write block and seal
                       is written to it at once, so the file is always whole and a
                       simulator killed at any moment leaves the flash as it was
  --cut-at WHERE       the instrument loses its power as WHERE comes: the line
                       goes away and nothing more is served (the summary says
                       "result: power cut"). WHERE is erase (the seal and then
                       half of the flash are erased, sector by sector), block:N
                       (write block N from the erase, not programmed), verify (the
                       first checksum request) or finish (no seal written)
  --hold-at WHERE      the instrument stops at WHERE as with --cut-at but stays on
                       the line: it prints "HELD WHERE" on stdout and takes in and
                       drops every request until an identify request comes, which
                       it answers and serves as usual from then on

Faults (--fault KIND[@WHERE], repeatable; each fires once unless noted):
  lost       one byte of the answer is not sent (the middle byte: the
             acknowledgement itself, or a byte inside a frame)
  corrupt    the middle byte of the answer is sent with its lowest bit flipped
  silence    the request is neither carried out nor answered
  error[=S]  the write block is not programmed and is answered with status S
             (default 2, "Error occurred") and its address and first word
  unplug     the port goes away (the pty master is closed) instead of an answer;
             the simulator then exits
  locked     (no WHERE; always) the flash is write-protected: erase changes
             nothing and its answer reports the first location that is not
             blank (the updater shows "target not blank"); write blocks are
             refused with status 2; finish writes no seal
  checksum   (no WHERE; always) every checksum answer carries the inverted value
WHERE is a command (identify, erase, write, finish, blank, checksum, start, read:
its first request) or a write block: first, middle, last or N (1-based, counted
from the last erase; every write block counts, the finishing write of region 0's
last word included). Default: the first write block.
  --blocks N           number of write blocks the update will send, for middle
                       (block (N+1)/2) and last (block N). Without it, middle is
                       the first block reaching the middle of region 0 and last
                       is the write of region 0's last word.

The device side in brief: damaged requests are not answered; write blocks must
be 4 to 236 bytes of whole words at a word address inside one region (else
status 12, 11 or 1); programming that would need a 0 -> 1 bit is refused with
status 2, the word's address and the datum; region checksum requests continue
one running CRC-16 from the last region-0 or bare request.
)";
}

} // namespace fwup::sim
