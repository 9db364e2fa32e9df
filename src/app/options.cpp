/*
 * Turns the program's arguments into Options by looking each "--" word up in a table of
 * definitions, then checks the combinations the whole line makes. Words without a leading "--",
 * and every word after "--", are kept in order as program words. Option names match without regard
 * to case, and a value comes after "=" or as the next word. parseOptions returns "" when the line
 * can be used, otherwise the message to show. usageText builds the help text around the program's
 * name.
 */
#include "app/options.h"

#include "platform/text.h"

#include <cstdint>

namespace fwup {

namespace {

// How an option's value is taken: none (flag), one path or name, a repeatable device, or whole
// seconds for --wait or --count.
enum class Kind { flag, path, devices, wait, count };

struct OptionDef {
    std::string_view name;
    Kind kind;
    // Set only for flag entries; parseOptions writes true through it.
    bool Options::*flag = nullptr;
    // Set only for path entries; devices, wait and count entries leave both pointers null and are
    // handled by their kind.
    std::optional<std::string> Options::*path = nullptr;
};

constexpr OptionDef optionDefs[] = {
    {"--headless", Kind::flag, &Options::headless},
    {"--yes", Kind::flag, &Options::yes},
    {"--list", Kind::flag, &Options::list},
    {"--info", Kind::flag, &Options::info},
    {"--json", Kind::flag, &Options::json},
    {"--station", Kind::flag, &Options::station},
    {"--wait-new", Kind::flag, &Options::waitNew},
    {"--help", Kind::flag, &Options::help},
    {"--version", Kind::flag, &Options::version},
    {"--port", Kind::path, nullptr, &Options::port},
    {"--device", Kind::devices},
    {"--trace", Kind::path, nullptr, &Options::trace},
    {"--log", Kind::path, nullptr, &Options::log},
    {"--station-name", Kind::path, nullptr, &Options::stationName},
    {"--wait", Kind::wait},
    {"--count", Kind::count},
};

// Linear search, case-insensitive: "--YES" finds the "--yes" entry. Null for any name not in the
// table.
const OptionDef* findOption(std::string_view name) {
    for (const OptionDef& def : optionDefs)
        if (equalsIgnoreCase(def.name, name)) return &def;
    return nullptr;
}

// Whole seconds, decimal digits only: a sign, a fraction or a unit is a mistake worth hearing of.
std::optional<unsigned> parseSeconds(std::string_view text) {
    // Nine digits at most keep value * 10 inside 32 bits: 999,999,999 is below 4,294,967,295.
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // --count goes through the same parser, so it has the same upper limit.
    if (value > maxWaitSeconds) return std::nullopt;
    return value;
}

} // namespace

std::string parseOptions(std::span<const std::string> args, Options& options) {
    // Options is reset first, so nothing from an earlier call survives.
    options = Options{};
    // --port after the first: a station takes each as --device.
    std::vector<std::string> morePorts;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") {
            // Everything after "--" is taken as program words, even words that look like options.
            options.words.insert(options.words.end(), args.begin() + static_cast<long>(i) + 1,
                                 args.end());
            break;
        }
        // Single-dash words such as -CANCEL pass through as program words.
        if (!word.starts_with("--")) {
            options.words.push_back(word);
            // "-D" takes the next word as its KEY=VALUE, whatever it looks like.
            if (equalsIgnoreCase(word, "-D") && i + 1 < args.size())
                options.words.push_back(args[++i]);
            continue;
        }

        const std::size_t equals = word.find('=');
        // "--wait=5" gives the name "--wait" and the value "5"; without "=", the name is the whole
        // word.
        const std::string_view name = std::string_view(word).substr(0, equals);
        const OptionDef* def = findOption(name);
        if (!def) return "unknown option " + std::string(name);

        if (def->kind == Kind::flag) {
            // "--yes=1" is refused rather than ignored.
            if (equals != std::string::npos) return std::string(def->name) + " takes no value";
            options.*(def->flag) = true;
            continue;
        }

        std::string value;
        if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
            value = args[++i];
        } else {
            return std::string(def->name) + " needs a value";
        }
        if (def->kind == Kind::path) {
            std::optional<std::string>& path = options.*(def->path);
            // An empty value, as in "--log=", is refused for every path option.
            if (value.empty()) return std::string(def->name) + " needs a path";
            // A second --port is kept aside instead of refused; the checks after the loop decide.
            if (path && def->path == &Options::port) {
                morePorts.push_back(value);
                continue;
            }
            if (path) return std::string(def->name) + " is given twice";
            path = value;
        } else if (def->kind == Kind::devices) {
            if (value.empty()) return "--device needs a device";
            // --device is repeatable here; a single run refuses more than one after the loop.
            options.devices.push_back(value);
        } else if (def->kind == Kind::count) {
            if (options.count) return "--count is given twice";
            const std::optional<unsigned> n = parseSeconds(value);
            // "--count 0" is refused; "--wait 0" below is accepted.
            if (!n || *n == 0) return "--count needs a whole number above 0, not \"" + value + "\"";
            options.count = n;
        } else {
            if (options.waitSeconds) return "--wait is given twice";
            const std::optional<unsigned> seconds = parseSeconds(value);
            if (!seconds)
                return "--wait needs whole seconds from 0 to " + std::to_string(maxWaitSeconds) +
                       ", not \"" + value + "\"";
            options.waitSeconds = seconds;
        }
    }

    // These checks run after every word is read, so the order on the line does not matter.
    if (options.list && options.info) return "--list and --info exclude each other";
    if (options.log && (options.list || options.info))
        return "--log records updates; it excludes --list and --info";
    if (options.stationName && !options.log) return "--station-name needs --log";
    if (!options.station) {
        // Without --station, only one port or device and no --wait-new or --count; --port and
        // --device then exclude each other.
        if (!morePorts.empty()) return "--port is given twice (several: --station)";
        if (options.devices.size() > 1) return "--device is given twice (several: --station)";
        if (options.waitNew || options.count)
            return std::string(options.waitNew ? "--wait-new" : "--count") + " needs --station";
        if (options.port && !options.devices.empty())
            return "--port and --device exclude each other";
    } else {
        // In a station, each --port after the first is added after the --device values and is used
        // as a device.
        options.devices.insert(options.devices.end(), morePorts.begin(), morePorts.end());
        if (options.list || options.info) return "--station excludes --list and --info";
        if (options.count && !options.waitNew) return "--count needs --wait-new";
        // A station run takes no --trace.
        if (options.trace) return "--trace follows one instrument; it excludes --station";
    }
    return {};
}

std::string usageText(std::string_view program) {
    // The fixed text follows the line that names the program.
    std::string text = "Usage: " + std::string(program) + " [options] [program words]\n";
    text += R"(
Updates the instrument's firmware with the package built into this program. Opens a
window where a display is available, otherwise runs in the terminal.

Options:
  --headless        run in the terminal even where a window could open
  --port PATH       use this serial port (added to the port table), no port
                    choice; for RS232 instruments (USB ones are found by their ids)
  --device DEVICE   the instrument to use among several: its node path (as
                    --list shows it), usb:LOCATION or sn:SERIAL (a USB device's
                    place on the bus and serial number, as --list shows them);
                    for RS232 another way to name the port (usb: and sn: name
                    the USB adapter)
  --yes             press each button as it shows, entry 1 of the port choice;
                    the first failure ends the run (implies --headless)
  --station         update every instrument of the product that is there (or
                    those named by --device, repeatable; RS232: the ports named;
                    a repeated --port counts as --device), all at once, as --yes
                    does each; a table on a terminal, else a line per change
  --wait-new        --station: go on and update each instrument plugged in,
                    until interrupted (Ctrl-C), or until --count N (at most N
                    are started) have finished
  --log FILE        append one JSON line per instrument identified and
                    updated, refused or failed to FILE (nothing is written
                    without it)
  --station-name NAME  --log: the station (bench, line) named in every record
  --wait SECONDS    wait at most this long for the instrument (--info: default 30;
                    --yes: default no limit; 0: no limit)
  --list            list the devices this updater could use, one "name path
                    [vendor:product] [usb:LOCATION] [sn:SERIAL] [details]" a
                    line, and exit
  --info            wait for the instrument, print the bootloader, instrument and
                    package versions and whether the package fits; writes nothing
  --json            --list and --info print JSON; in the terminal, the wizard
                    writes JSON events on standard output and its pages on
                    standard error (a window ignores it)
  --trace FILE      write every transfer with the instrument to FILE, one line each
  --help            this text
  --version         the program's name and version
  --                the words after it are program words

Program words (any front end):
  -CANCEL           keep the Cancel button while the firmware is written
  -DOWNGRADE        allow a package older than the instrument's minimum version
  -D KEY=VALUE      override a field of the package's identity block: VERSION,
                    SUBVERSION, REVISION, BUILD, CONFIG, BTL_MIN, BTL_MAX,
                    VERSION_MIN, SUBVERSION_MIN

Stopping while the firmware is written (erase to finish) leaves the instrument in
its bootloader without working firmware until the update is run again. So then
the window asks first; in the terminal Ctrl-C or Escape must come twice within
5 s, SIGTERM (or a SIGINT sent by another process) stops after the block being
written, and a hang-up (SIGHUP, the terminal's input ending) lets the update
run to its end first.

Exit codes in the terminal (a window always ends with 0):
  0 updated (--info: the package fits)    1 update failed
  2 communication fault, or a bad command line
  3 instrument locked                     4 not compatible with the bootloader
  5 downgrade refused                     6 cancelled, or no instrument
  7 updated, but a record (--log) could not be written
)";
    return text;
}

} // namespace fwup
