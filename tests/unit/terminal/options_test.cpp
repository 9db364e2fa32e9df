/*
 * Tests parseOptions, which fills an Options value from command-line arguments or returns a
 * message naming the mistake. It also tests the usage text. describe flattens the parsed options
 * into one string with a fixed field order, so each table row can compare a whole result at once.
 * A row expecting an error checks only that the message contains the given fragment.
 */
#include "app/options.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace fwup {
namespace {

// The parsed options as one comparable line.
std::string describe(const Options& o) {
    std::string text;
    // The flags appear in this fixed order whatever the argument order, so "--PORT=/dev/x --Info
    // --json" describes as "info json port=/dev/x".
    for (const auto& [set, name] : {std::pair{o.headless, "headless"},
                                    {o.yes, "yes"},
                                    {o.list, "list"},
                                    {o.info, "info"},
                                    {o.json, "json"},
                                    {o.help, "help"},
                                    {o.version, "version"},
                                    {o.station, "station"},
                                    {o.waitNew, "wait-new"}})
        if (set) text += std::string(name) + " ";
    if (o.port) text += "port=" + *o.port + " ";
    for (const std::string& device : o.devices)
        text += "device=" + device + " ";
    if (o.count) text += "count=" + std::to_string(*o.count) + " ";
    if (o.log) text += "log=" + *o.log + " ";
    if (o.stationName) text += "station-name=" + *o.stationName + " ";
    if (o.trace) text += "trace=" + *o.trace + " ";
    if (o.waitSeconds) text += "wait=" + std::to_string(*o.waitSeconds) + " ";
    text += "words:";
    for (const std::string& w : o.words)
        text += " " + w;
    return text;
}

struct Case {
    std::vector<std::string> args;
    // Empty when the row expects success.
    std::string parsed; // describe() on success
    std::string error;  // what the message says on failure
};

// gtest finds this through argument-dependent lookup and prints a failing row as its arguments
// rather than as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    for (const std::string& arg : c.args)
        *os << arg << ' ';
}

class ParseOptions : public ::testing::TestWithParam<Case> {};

TEST_P(ParseOptions, ParsesOrSaysWhatIsWrong) {
    const Case& c = GetParam();
    Options options;
    // An empty string means success; only then are the options compared.
    const std::string error = parseOptions(c.args, options);
    if (c.error.empty()) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(describe(options), c.parsed);
    } else {
        // On failure only the message is checked, since the options may be partly filled.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Option names match without regard to case, and both "--opt value" and "--opt=value" forms are
// accepted. "--" sends everything after it to words, and -D always takes the next argument. --wait
// accepts whole seconds from 0 to 86400. Under --station, a repeated --port adds devices, as in
// "--port a --port=b --station --port c", which gives port a and devices b and c. Without
// --station, a repeat is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseOptions,
    ::testing::Values(
        Case{{}, "words:", ""},
        // The program's own words pass through in order, whatever is between them.
        Case{{"-CANCEL", "--headless", "--port", "/dev/ttyS1", "-DOWNGRADE"},
             "headless port=/dev/ttyS1 words: -CANCEL -DOWNGRADE",
             ""},
        Case{{"-D", "VERSION=3", "--yes", "-d", "BUILD=7"},
             "yes words: -D VERSION=3 -d BUILD=7",
             ""},
        // The word after -D is its KEY=VALUE even when it looks like an option.
        Case{{"-D", "--yes"}, "words: -D --yes", ""},
        Case{{"--", "--yes", "-CANCEL"}, "words: --yes -CANCEL", ""},
        Case{{"--PORT=/dev/x", "--Info", "--json", "--wait=0"},
             "info json port=/dev/x wait=0 words:",
             ""},
        Case{{"--list", "--json", "--wait", "86400"}, "list json wait=86400 words:", ""},
        Case{{"--help", "--version"}, "help version words:", ""},
        // Mistakes.
        Case{{"--frobnicate"}, "", "unknown option --frobnicate"},
        Case{{"--port"}, "", "--port needs a value"},
        Case{{"--port", "--yes"}, "", "--port needs a value"},
        Case{{"--port="}, "", "--port needs a path"},
        Case{{"--port", "a", "--port", "b"}, "", "--port is given twice (several: --station)"},
        Case{{"--wait"}, "", "--wait needs a value"},
        Case{{"--wait", "-1"}, "", "--wait needs whole seconds"},
        Case{{"--wait", "1.5"}, "", "--wait needs whole seconds"},
        Case{{"--wait", "86401"}, "", "--wait needs whole seconds"},
        Case{{"--wait", "99999999999"}, "", "--wait needs whole seconds"},
        Case{{"--yes=1"}, "", "--yes takes no value"},
        Case{{"--trace", "t.txt", "--json", "--yes"}, "yes json trace=t.txt words:", ""},
        Case{{"--trace"}, "", "--trace needs a value"},
        Case{{"--trace=a", "--trace=b"}, "", "--trace is given twice"},
        Case{{"--list", "--info"}, "", "--list and --info exclude each other"},
        // A station takes several devices, waits for new ones, keeps a record.
        Case{{"--station", "--device", "usb:1-1", "--device=sn:A7", "--log", "l.jsonl"},
             "station device=usb:1-1 device=sn:A7 log=l.jsonl words:",
             ""},
        Case{{"--station", "--wait-new", "--count", "12"}, "station wait-new count=12 words:", ""},
        // A repeated --port names another instrument, as --device does.
        Case{{"--port", "a", "--port=b", "--station", "--port", "c"},
             "station port=a device=b device=c words:",
             ""},
        Case{
            {"--device", "a", "--device", "b"}, "", "--device is given twice (several: --station)"},
        Case{{"--wait-new"}, "", "--wait-new needs --station"},
        // Every run keeps a record where asked, naming the station where told.
        Case{{"--yes", "--log", "l", "--station-name", "Line 3"},
             "yes log=l station-name=Line 3 words:",
             ""},
        Case{{"--info", "--log", "l"}, "", "--log records updates; it excludes --list and --info"},
        Case{{"--station-name", "Line 3"}, "", "--station-name needs --log"},
        Case{{"--port", "/dev/ttyS0", "--device", "usb:1-1"},
             "",
             "--port and --device exclude each other"},
        Case{{"--station", "--count", "3"}, "", "--count needs --wait-new"},
        Case{{"--station", "--wait-new", "--count", "0"}, "", "--count needs a whole number"},
        Case{{"--station", "--info"}, "", "--station excludes --list and --info"},
        Case{{"--station", "--trace", "t"}, "", "it excludes --station"}));

// The program name passed in must begin the usage line, and rfind from position 0 returning 0
// checks that prefix. The listed parts must appear somewhere in the text, including the exit-code
// lines.
TEST(Usage, NamesTheProgramTheOptionsAndTheExitCodes) {
    const std::string text = usageText("swiftprobe-updater");
    EXPECT_EQ(text.rfind("Usage: swiftprobe-updater [options]", 0), 0u);
    for (const char* part : {"--headless", "--port PATH", "--yes", "--wait SECONDS", "--list",
                             "--info", "--json", "-CANCEL", "-DOWNGRADE", "-D KEY=VALUE",
                             "6 cancelled, or no instrument", "a bad command line"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
}

} // namespace
} // namespace fwup
