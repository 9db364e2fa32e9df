// The instrument among the USB devices of a product: chosen once, followed by its place on the
// bus through re-enumeration, never taken first of several.
#include "driver/identification.h"
#include "driver/usb_tracker.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace fwup {
namespace {

LinkEntry device(const char* node, const char* location, const char* serial, std::uint16_t pid) {
    return {node, {std::string("/dev/") + node, location, serial, {0x1F03, pid}}, {}};
}

const LinkEntry aApplication = device("ttyACM0", "1-2:1.0", "A100", 0x0A2A);
const LinkEntry aBootloader = device("ttyACM0", "1-2:1.0", "A100", 0x0A2B); // the same, restarted
const LinkEntry aOtherNode = device("ttyACM3", "1-2:1.0", "A100", 0x0A2B);
const LinkEntry bBootloader = device("ttyACM1", "1-3:1.0", "B200", 0x0A2B);
const LinkEntry swapped = device("ttyACM0", "1-2:1.0", "C300", 0x0A2B); // another, same socket

// One listing after the other, and the index each gives.
struct Step {
    std::vector<LinkEntry> listing;
    std::optional<DeviceSelector> chosen;
    std::optional<std::size_t> found;
};

void run(const char* name, const std::vector<Step>& steps, int severalSaid, int lookedAgain = 0) {
    UsbTracker tracker;
    int said = 0;
    int again = 0;
    tracker.onSeveral([&](const std::vector<LinkEntry>&) { ++said; });
    tracker.onLookAgain([&] { ++again; });
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(tracker.find(steps[i].listing, steps[i].chosen), steps[i].found)
            << name << ", listing " << i;
    EXPECT_EQ(said, severalSaid) << name;
    EXPECT_EQ(again, lookedAgain) << name;
}

const DeviceSelector atB{DeviceSelector::Kind::location, "1-3:1.0"};

TEST(UsbTracker, FollowsTheChosenInstrumentAndNothingElse) {
    // A restarts into its bootloader (other ids, maybe another node) while B sits there in its
    // bootloader: A is followed, B is never taken.
    run("restart beside another",
        {{{aApplication}, std::nullopt, std::nullopt},
         {{aApplication}, std::nullopt, 0},
         {{bBootloader}, std::nullopt, std::nullopt},
         {{bBootloader, aOtherNode}, std::nullopt, 1},
         {{aBootloader, bBootloader}, std::nullopt, 0}},
        0, 1);
    // Another instrument in the same socket (another serial number) is not the one chosen.
    run("swapped in the same socket",
        {{{aBootloader}, std::nullopt, std::nullopt},
         {{aBootloader}, std::nullopt, 0},
         {{swapped}, std::nullopt, std::nullopt}},
        0, 1);
}

// The only one there is taken once a second listing, made afresh, shows it alone too: a listing
// that missed a device (one that could not be read just then) does not make the other one the
// only instrument. A named one is taken at once.
TEST(UsbTracker, TheOnlyOneThereIsTakenWhenTheNextListingConfirmsIt) {
    run("a listing missed one",
        {{{bBootloader}, std::nullopt, std::nullopt},
         {{aApplication, bBootloader}, std::nullopt, std::nullopt},
         {{aApplication, bBootloader}, std::nullopt, std::nullopt}},
        1, 1);
    run("another one alone the next time",
        {{{aApplication}, std::nullopt, std::nullopt},
         {{bBootloader}, std::nullopt, std::nullopt},
         {{bBootloader}, std::nullopt, 0}},
        0, 2);
    run("gone in between",
        {{{aApplication}, std::nullopt, std::nullopt},
         {{}, std::nullopt, std::nullopt},
         {{aApplication}, std::nullopt, std::nullopt},
         {{aApplication}, std::nullopt, 0}},
        0, 2);
    run("named", {{{bBootloader}, atB, 0}}, 0, 0);
}

TEST(UsbTracker, SeveralWithNothingToChooseByWaitForTheUser) {
    run("asked once, then chosen",
        {{{aApplication, bBootloader}, std::nullopt, std::nullopt},
         {{aApplication, bBootloader}, std::nullopt, std::nullopt},
         {{aApplication, bBootloader}, atB, 1}},
        1);
    // Counted at the first listing that finds any: one left later is not taken on its own.
    run("one of them leaves",
        {{{aApplication, bBootloader}, std::nullopt, std::nullopt},
         {{bBootloader}, std::nullopt, std::nullopt},
         {{bBootloader}, atB, 0}},
        1);
    run("named from the start", {{{aApplication, bBootloader}, atB, 1}}, 0);
}

TEST(FirstAnswer, TheBootloaderMustAnswerAsItDidFirst) {
    FirstAnswer first;
    EXPECT_TRUE(first.same("TARVO Dosemeter Bootloader", 21003));
    EXPECT_TRUE(first.same("TARVO Dosemeter Bootloader", 21003));
    EXPECT_FALSE(first.same("TARVO Dosemeter Bootloader", 21004));
    EXPECT_FALSE(first.same("TARVO Dosemeter", 21003));
    first.reset();
    EXPECT_TRUE(first.same("TARVO Dosemeter", 21003));
}

} // namespace
} // namespace fwup
