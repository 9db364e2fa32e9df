#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fwup {

// The options a command-line user of the updater expects ("--port", "--yes", ...). They come on
// top of the program's own words ("-CANCEL", "-DOWNGRADE", "-D KEY=VALUE"), which pass through
// untouched, in their order, to the application.
struct Options {
    bool headless = false; // the terminal front end even where a window could open
    bool yes = false;      // press every button as it shows (implies the terminal)
    bool list = false;     // list the devices the transport could talk through and exit
    bool info = false;     // identify the instrument, print its versions and the verdict, exit
    bool json = false;     // --list / --info print JSON; the terminal wizard writes events
    bool station = false;  // update every instrument there (or named) at once
    bool waitNew = false;  // --station: go on, update each instrument as it is plugged in
    bool help = false;
    bool version = false;
    std::optional<std::string> port; // a port path put into the port table and used
    // --device: a node path, "usb:LOCATION" or "sn:SERIAL"; several only with --station
    std::vector<std::string> devices;
    std::optional<std::string> trace;       // the protocol trace's file
    std::optional<unsigned> waitSeconds;    // limit of the wait for the instrument; 0: none
    std::optional<unsigned> count;          // --station --wait-new: end after so many
    std::optional<std::string> log;         // append a record of each instrument updated here
    std::optional<std::string> stationName; // --log: the station named in every record
    std::vector<std::string> words;         // the program's own words
};

// Exit code of a command line that could not be parsed (also used by --help's usage line).
inline constexpr int usageExitCode = 2;

// Longest --wait accepted: a day.
inline constexpr unsigned maxWaitSeconds = 86400;

// Reads the words after the program path. Every word that begins with "--" is one of ours (given
// as "--name VALUE" or "--name=VALUE", without regard to case); a lone "--" ends them and passes
// the rest on. The word after "-D" always belongs to "-D". Returns an empty text on success,
// otherwise what is wrong, for the user.
std::string parseOptions(std::span<const std::string> args, Options& options);

// The help text for `program` (the executable's name).
std::string usageText(std::string_view program);

} // namespace fwup
