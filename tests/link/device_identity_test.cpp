// Who a device is and which one the user named: --device words, the choice among the devices of
// one listing, following a device through re-enumeration, and Windows' names for a device's place
// and serial number. Pure functions, tested on every platform.
#include "link/device_identity.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace fwup {
namespace {

using Kind = DeviceSelector::Kind;

TEST(DeviceSelector, ReadsPathsLocationsAndSerialNumbers) {
    struct Row {
        const char* word;
        std::optional<DeviceSelector> selector;
    };
    for (const Row& row :
         {Row{"usb:1-1.4:1.0", DeviceSelector{Kind::location, "1-1.4:1.0"}},
          Row{"USB:1-2", DeviceSelector{Kind::location, "1-2"}},
          Row{"sn:A1B2", DeviceSelector{Kind::serial, "A1B2"}}, Row{"usb:", std::nullopt},
          Row{"sn:", std::nullopt}, Row{"", std::nullopt},
          // Neither a place, a serial number nor a path: a mistake, said before anything opens.
          Row{"bogus", std::nullopt}, Row{"dev/ttyS0", std::nullopt}}) {
        std::string problem;
        EXPECT_EQ(parseDeviceSelector(row.word, problem), row.selector) << row.word;
        EXPECT_EQ(problem.empty(), row.selector.has_value()) << row.word;
        if (row.selector) {
            EXPECT_EQ(parseDeviceSelector(selectorText(*row.selector), problem), row.selector);
        }
    }
}

const DeviceIdentity first{"/dev/ttyACM0", "1-2:1.0", "A100", {0x1F03, 0x0A2B}};
const DeviceIdentity second{"/dev/ttyACM1", "1-3:1.0", "A200", {0x1F03, 0x0A2B}};
const DeviceIdentity noSerial{"/dev/ttyACM2", "1-4:1.0", "", {0x1F03, 0x0A2A}};

// Never the first of several: without a selector only a single device is taken; a selector
// takes the one it names, and one that names several (a serial number two devices share)
// leaves the choice to the user.
TEST(ChooseInstrument, TheOnlyOneOrTheOneNamed) {
    using Verdict = InstrumentChoice::Verdict;
    const DeviceIdentity twin{"/dev/ttyACM3", "1-5:1.0", "A100", {0x1F03, 0x0A2B}};
    struct Row {
        const char* name;
        std::vector<DeviceIdentity> found;
        std::optional<DeviceSelector> selector;
        Verdict verdict;
        std::size_t chosen;
        std::vector<std::size_t> fitting;
    };
    const Row rows[] = {
        {"nothing there", {}, std::nullopt, Verdict::none, 0, {}},
        {"one", {first}, std::nullopt, Verdict::chosen, 0, {}},
        {"two", {first, second}, std::nullopt, Verdict::several, 0, {0, 1}},
        {"by path",
         {first, second},
         DeviceSelector{Kind::path, "/dev/ttyACM1"},
         Verdict::chosen,
         1,
         {}},
        {"by location",
         {first, second},
         DeviceSelector{Kind::location, "1-2:1.0"},
         Verdict::chosen,
         0,
         {}},
        {"by the device's place",
         {first, second},
         DeviceSelector{Kind::location, "1-2"},
         Verdict::chosen,
         0,
         {}},
        {"a place is no prefix",
         {first, second},
         DeviceSelector{Kind::location, "1-"},
         Verdict::none,
         0,
         {}},
        {"by serial",
         {first, second},
         DeviceSelector{Kind::serial, "A200"},
         Verdict::chosen,
         1,
         {}},
        {"named, not there",
         {first, second},
         DeviceSelector{Kind::serial, "A300"},
         Verdict::none,
         0,
         {}},
        {"no serial matches no serial",
         {noSerial},
         DeviceSelector{Kind::serial, ""},
         Verdict::none,
         0,
         {}},
        {"a serial two share",
         {first, second, twin},
         DeviceSelector{Kind::serial, "A100"},
         Verdict::several,
         0,
         {0, 2}},
    };
    for (const Row& row : rows) {
        const InstrumentChoice choice = chooseInstrument(row.found, row.selector);
        EXPECT_EQ(choice.verdict, row.verdict) << row.name;
        if (row.verdict == Verdict::chosen) {
            EXPECT_EQ(choice.chosen, row.chosen) << row.name;
        }
        EXPECT_EQ(choice.fitting, row.fitting) << row.name;
    }
}

// A device is followed by its place on the bus, whatever node it comes back under and whatever
// ids it has now (a restart into the bootloader); a serial number that both report must match.
TEST(SameDevice, ThePlaceOnTheBusAndTheSerialNumber) {
    struct Row {
        const char* name;
        DeviceIdentity now;
        bool same;
    };
    const Row rows[] = {
        {"itself", first, true},
        {"another node, other ids", {"/dev/ttyACM5", "1-2:1.0", "A100", {0x1F03, 0x0A2A}}, true},
        {"no serial now", {"/dev/ttyACM0", "1-2:1.0", "", {0x1F03, 0x0A2B}}, true},
        {"another serial", {"/dev/ttyACM0", "1-2:1.0", "A999", {0x1F03, 0x0A2B}}, false},
        {"the node, elsewhere on the bus", {"/dev/ttyACM0", "1-3:1.0", "A100", {}}, false},
        {"a port without a place", {"/dev/ttyACM0", "", "", {}}, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(sameDevice(first, row.now), row.same) << row.name;
    // A port given by path, without a place on the bus: followed by its path.
    const DeviceIdentity pty{"/dev/pts/4", "", "", {}};
    EXPECT_TRUE(sameDevice(pty, pty));
    EXPECT_FALSE(sameDevice(pty, DeviceIdentity{"/dev/pts/5", "", "", {}}));
    EXPECT_EQ(selectorOf(first), (DeviceSelector{Kind::location, "1-2:1.0"}));
    EXPECT_EQ(selectorOf(pty), (DeviceSelector{Kind::path, "/dev/pts/4"}));
}

// A USB device whose place the system does not tell (wine's HID devices): followed and named by
// its serial number where it reports one, else by its path.
TEST(SameDevice, WithoutAPlaceTheSerialNumberThenThePath) {
    const DeviceIdentity hid{"\\\\?\\hid#1", "", "MM-0001", {0x1F03, 0x0A20}};
    struct Row {
        const char* name;
        DeviceIdentity now;
        bool same;
    };
    const Row rows[] = {
        {"itself", hid, true},
        {"another node, the same serial", {"\\\\?\\hid#2", "", "MM-0001", {}}, true},
        {"the node, another serial", {"\\\\?\\hid#1", "", "MM-0002", {}}, false},
        {"the node, no serial now", {"\\\\?\\hid#1", "", "", {}}, true},
        {"another node, no serial now", {"\\\\?\\hid#2", "", "", {}}, false},
        {"the serial with a place", {"\\\\?\\hid#1", "1-2:1.0", "MM-0001", {}}, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(sameDevice(hid, row.now), row.same) << row.name;
    EXPECT_EQ(selectorOf(hid), (DeviceSelector{Kind::serial, "MM-0001"}));
}

TEST(WindowsNames, LocationFromTheLocationPaths) {
    struct Row {
        std::vector<std::string> paths;
        std::string location;
    };
    const Row rows[] = {
        {{"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(4)#USBMI(2)"}, "0-1.4:2"},
        {{"PCIROOT(0)#PCI(1400)#USBROOT(1)#USB(3)"}, "1-3"},
        // The first that runs through USB ports counts; an ACPI path does not.
        {{"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS01)",
          "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"},
         "0-2"},
        {{"PCIROOT(0)#PCI(1F00)"}, ""},
        {{"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(X)"}, ""},
        {{}, ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(usbLocationFromLocationPaths(row.paths), row.location)
            << (row.paths.empty() ? "" : row.paths.back());
}

TEST(WindowsNames, SerialNumberFromTheInstanceId) {
    struct Row {
        const char* id;
        const char* serial;
    };
    for (const Row row : {Row{"USB\\VID_1F03&PID_0A2B\\A1B2C3", "A1B2C3"},
                          Row{"USB\\VID_1F03&PID_0A2B\\5&2A1B3C4D&0&2", ""}, // made up
                          Row{"USB\\VID_1F03&PID_0A2B\\", ""}, Row{"no parts", ""}})
        EXPECT_EQ(usbSerialFromInstanceId(row.id), row.serial) << row.id;
}

} // namespace
} // namespace fwup
