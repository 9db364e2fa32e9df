// The command lines of several instruments of one product ("instrument-sim cdc" and "hid", a
// group of options per instrument, "--next" between them): the options of the line only in the
// first group, each group from the defaults, the k-th instrument's own node and USB port, and no
// two devices on one node, port or flash file.
#include "instrument-sim/cdc_options.h"
#include "instrument-sim/hid_options.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fwup::sim {
namespace {

using Words = std::vector<std::string_view>;

// What both products' command lines say about their instruments' devices.
struct Parsed {
    std::string error;
    std::vector<UsbDeviceOptions> devices;
};

// Runs one product's parser on default-constructed options and copies each instrument's usb field
// out, so the rows below can treat both products alike. The parser's string becomes error, and
// devices holds whatever instruments the parser left, even when it failed.
template <typename Options>
Parsed parseWith(std::string (*parseOptions)(std::span<const std::string_view>, Options&),
                 const Words& args) {
    Options options;
    Parsed parsed{parseOptions(args, options), {}};
    for (const auto& instrument : options.instruments)
        parsed.devices.push_back(instrument.usb);
    return parsed;
}

Parsed parseCdc(const Words& args) {
    return parseWith(parseCdcOptions, args);
}

Parsed parseHid(const Words& args) {
    return parseWith(parseHidOptions, args);
}

// Pairs a name for trace and failure messages with the product's parse function, so one table can
// mix both simulators.
struct Product {
    const char* name;
    Parsed (*parse)(const Words&);
};
const Product cdc{"cdc", parseCdc};
const Product hid{"hid", parseHid};

TEST(SimInstrumentGroups, OptionsOfTheLineOnlyInTheFirstGroup) {
    struct Row {
        Product product;
        Words option;
    };
    // Each row is one option of the whole line. The cdc rows show that it can be written as
    // separate words or as "name=value".
    const Row rows[] = {
        {cdc, {"--pace"}},
        {cdc, {"--write-time", "250"}},
        {cdc, {"--restart-time=20"}},
        {cdc, {"--exit-after-start"}},
        {cdc, {"--decoy", "ttyACM7:0403:6001"}},
        {cdc, {"--help"}},
        {hid, {"--pace"}},
        {hid, {"--exit-after-start"}},
        {hid, {"--no-decoys"}},
        {hid, {"-h"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.product.name) + " " + std::string(row.option[0]));
        // Given before the first --next, the option belongs to the first group and parses with no
        // error.
        Words first = row.option;
        first.push_back("--next");
        EXPECT_EQ(row.product.parse(first).error, "");

        // The same words after a leading --next fall in the second group and must be refused.
        Words later{"--next"};
        later.insert(later.end(), row.option.begin(), row.option.end());
        const std::string error = row.product.parse(later).error;
        // The message names the option without its value: "--restart-time=20" becomes
        // "--restart-time". When there is no '=', find gives npos and substr keeps the whole word.
        const std::string option(row.option[0].substr(0, row.option[0].find('=')));
        EXPECT_EQ(error, option + " applies to every instrument: give it before the first --next");
    }
}

// Two --next words make three groups, the last of them empty. The first group's per-instrument
// options must not reach the other two.
TEST(SimInstrumentGroups, EachGroupStartsFromTheDefaults) {
    CdcSimOptions dosemeters;
    ASSERT_EQ(parseCdcOptions(Words{"--pace", "--bootloader", "--serial", "7", "--app-version",
                                    "3.0.1.9", "--fault", "locked", "--summary", "/tmp/s0",
                                    "--next", "--summary", "/tmp/s1", "--next"},
                              dosemeters),
              "");
    ASSERT_EQ(dosemeters.instruments.size(), 3u);
    // --pace was given in the first group yet lands in serve, which is shared by all instruments.
    EXPECT_TRUE(dosemeters.serve.pace) << "the line's options are every instrument's";
    const CdcInstrumentOptions& first = dosemeters.instruments[0];
    EXPECT_TRUE(first.startInBootloader);
    EXPECT_EQ(first.identity.serialNumber, 7u);
    EXPECT_TRUE(first.text.refuseAccess);
    // The --app-version value shows up in the first instrument's identity text, while the later
    // ones keep the default version.
    EXPECT_EQ(first.text.identity, "LMR-Hallborn TARVO Dosemeter V3.0.1.9");
    for (std::size_t k : {1u, 2u}) {
        const CdcInstrumentOptions& other = dosemeters.instruments[k];
        EXPECT_FALSE(other.startInBootloader) << k;
        EXPECT_EQ(other.identity.serialNumber, 0x54321u) << k;
        EXPECT_FALSE(other.text.refuseAccess) << k;
        EXPECT_TRUE(other.faults.faults().empty()) << k;
        EXPECT_EQ(other.text.identity, "LMR-Hallborn TARVO Dosemeter V3.1.0.5") << k;
    }
    EXPECT_EQ(first.summaryPath, "/tmp/s0");
    EXPECT_EQ(dosemeters.instruments[1].summaryPath, "/tmp/s1");
    // The third group gave no --summary, so its path stays empty instead of inheriting one.
    EXPECT_EQ(dosemeters.instruments[2].summaryPath, "");

    HidSimOptions meters;
    ASSERT_EQ(parseHidOptions(Words{"--product", "mas", "--blank", "--name", "Meter A", "--next",
                                    "--flash", "/tmp/f1"},
                              meters),
              "");
    ASSERT_EQ(meters.instruments.size(), 2u);
    EXPECT_EQ(meterModelOf(meters.instruments[0]).name, "Meter A");
    EXPECT_EQ(meterModelOf(meters.instruments[0]).productId, 0x0C01);
    EXPECT_TRUE(meters.instruments[0].blank);
    // The second group gave no --product, so it gets the default model and not the first group's.
    EXPECT_EQ(meterModelOf(meters.instruments[1]).name, "TARVO Multimeter");
    EXPECT_FALSE(meters.instruments[1].blank);
    EXPECT_EQ(meters.instruments[0].flashPath, "");
    EXPECT_EQ(meters.instruments[1].flashPath, "/tmp/f1");
}

// Instrument k's node and USB port unless its group gives them; its serial number only when given.
TEST(SimInstrumentGroups, EachInstrumentHasItsOwnNodeAndPort) {
    struct Row {
        Product product;
        Words args;
        std::vector<UsbDeviceOptions> devices;
    };
    // Default places depend only on the instrument's index k. For cdc, k=2 gives ttyACM2 and port
    // 1-4. In the fourth row, group 2 moves only its node and group 3 moves only its port, and
    // each keeps its other default. Decoys move cdc ports up, but not nodes. The hid rows show the
    // second instrument at hidraw3 with or without decoys.
    const Row rows[] = {
        {cdc, {}, {{"ttyACM0", "1-2", ""}}},
        {cdc,
         {"--next", "--next"},
         {{"ttyACM0", "1-2", ""}, {"ttyACM1", "1-3", ""}, {"ttyACM2", "1-4", ""}}},
        // After the decoys on the bus.
        {cdc,
         {"--decoy", "ttyACM7:0403:6001", "--decoy", "ttyACM8:1f03:0b01", "--next"},
         {{"ttyACM0", "1-4", ""}, {"ttyACM1", "1-5", ""}}},
        {cdc,
         {"--usb-port", "1-1.4", "--usb-serial", "DM-0001", "--next", "--node", "ttyACM5",
          "--usb-serial=DM 0002", "--next", "--usb-port", "3-2"},
         {{"ttyACM0", "1-1.4", "DM-0001"}, {"ttyACM5", "1-3", "DM 0002"}, {"ttyACM2", "3-2", ""}}},
        {hid, {}, {{"hidraw2", "1-3", ""}}},
        {hid, {"--next"}, {{"hidraw2", "1-3", ""}, {"hidraw3", "1-4", ""}}},
        {hid,
         {"--no-decoys", "--node", "hidraw0", "--usb-port", "1-1", "--next", "--usb-serial",
          "MM-7"},
         {{"hidraw0", "1-1", ""}, {"hidraw3", "1-4", "MM-7"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.product.name) + " with " + std::to_string(row.args.size()) +
                     " words");
        // The size is checked with ASSERT first, so the indexed loop cannot run past either
        // vector.
        const Parsed parsed = row.product.parse(row.args);
        ASSERT_EQ(parsed.error, "");
        ASSERT_EQ(parsed.devices.size(), row.devices.size());
        for (std::size_t k = 0; k < row.devices.size(); ++k) {
            EXPECT_EQ(parsed.devices[k].node, row.devices[k].node) << k;
            EXPECT_EQ(parsed.devices[k].port, row.devices[k].port) << k;
            EXPECT_EQ(parsed.devices[k].serial, row.devices[k].serial) << k;
        }
    }
}

TEST(SimInstrumentGroups, TwoDevicesNeverShareANodeAPortOrAFlashFile) {
    struct Row {
        Product product;
        Words args;
        std::string error;
    };
    // Messages name both holders, instruments counted from 1 and decoys by their node. Decoys are
    // checked against each other as well. The hid rows show the default decoys at hidraw0 and
    // hidraw1, with hidraw1 on port 1-2.
    const Row rows[] = {
        {cdc, {"--next", "--node", "ttyACM0"}, "instrument 1 and instrument 2 share node ttyACM0"},
        {cdc, {"--usb-port", "1-3", "--next"}, "instrument 1 and instrument 2 share USB port 1-3"},
        {cdc,
         {"--decoy", "ttyACM1:0403:6001", "--next"},
         "decoy ttyACM1 and instrument 2 share node ttyACM1"},
        {cdc,
         {"--decoy", "ttyACM7:0403:6001", "--usb-port", "1-2"},
         "decoy ttyACM7 and instrument 1 share USB port 1-2"},
        {cdc,
         {"--decoy", "ttyACM7:0403:6001", "--decoy", "ttyACM7:1f03:0b01"},
         "decoy ttyACM7 and decoy ttyACM7 share node ttyACM7"},
        {cdc,
         {"--flash", "/tmp/f", "--next", "--flash", "/tmp/f"},
         "instrument 1 and instrument 2 share flash file /tmp/f"},
        {hid, {"--node", "hidraw0"}, "decoy hidraw0 and instrument 1 share node hidraw0"},
        {hid, {"--next", "--usb-port", "1-2"}, "decoy hidraw1 and instrument 2 share USB port 1-2"},
        {hid,
         {"--no-decoys", "--next", "--next", "--node", "hidraw3"},
         "instrument 2 and instrument 3 share node hidraw3"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.product.parse(row.args).error, row.error) << row.product.name;
}

TEST(SimInstrumentGroups, RefusesDevicesItCannotPlug) {
    // Bad ports include a missing bus, an empty or zero number, a sign, a bad dot, and an
    // interface suffix. The last row gives --usb-port with no value at all.
    const Words bad[] = {
        {"--usb-port", ""},       {"--usb-port", "4"},      {"--usb-port", "1-"},
        {"--usb-port", "-4"},     {"--usb-port", "1-a"},    {"--usb-port", "1-1."},
        {"--usb-port", "1-1..4"}, {"--usb-port", "1.1-4"},  {"--usb-port", "0-4"},
        {"--usb-port", "1-0"},    {"--usb-port", "1-+4"},   {"--usb-port", "1-4:1.0"},
        {"--usb-serial", ""},     {"--usb-serial", "A\\B"}, {"--usb-serial", "A\nB"},
        {"--node", ""},           {"--node", "a/b"},        {"--next", "--usb-port"},
    };
    // Every bad line is tried on both products; args.back() names the word in the failure message.
    for (const Product& product : {cdc, hid})
        for (const Words& args : bad)
            EXPECT_NE(product.parse(args).error, "") << product.name << " " << args.back();
    // 127 characters are refused and 126 accepted, so the longest serial the cdc parser takes has
    // 126 characters.
    const std::string longSerial(127, 'S');
    EXPECT_NE(parseCdc({"--usb-serial", longSerial}).error, "");
    EXPECT_EQ(parseCdc({"--usb-serial", longSerial.substr(1)}).error, "");
    // The bus is the number before '-', and it may have more than one digit: "12-3.10.7" gives 12.
    EXPECT_EQ(usbBusOf("12-3.10.7"), 12u);
}

} // namespace
} // namespace fwup::sim
