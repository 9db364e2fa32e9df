#include "driver/notices.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fwup {
namespace {

TEST(Notices, EachDeviceIsMentionedOnce) {
    Notices notices;
    std::vector<std::string> said;
    notices.setSink([&](const std::string& text) { said.push_back(text); });
    EXPECT_FALSE(notices.accessWasRefused());
    notices.accessRefused("/dev/ttyACM0", "first");
    notices.accessRefused("/dev/ttyACM0", "again");
    notices.accessRefused("/dev/hidraw1", "other");
    EXPECT_EQ(said, (std::vector<std::string>{"first", "other"}));
    EXPECT_TRUE(notices.accessWasRefused());
}

// An LMR instrument is reached through the package's udev rule; any other port through the
// group that owns it.
TEST(Notices, AccessAdviceNamesTheRuleForInstruments) {
    const std::string instrument = accessRefusedText("/dev/ttyACM0", UsbIds{0x1F03, 0x0A2A});
    EXPECT_NE(instrument.find("/dev/ttyACM0"), std::string::npos);
    EXPECT_NE(instrument.find(FWUP_UDEV_RULE), std::string::npos) << instrument;
    const std::string adapter = accessRefusedText("/dev/ttyUSB0", UsbIds{0x0403, 0x6001});
    EXPECT_EQ(adapter.find(FWUP_UDEV_RULE), std::string::npos) << adapter;
    EXPECT_NE(adapter.find("To get access, "), std::string::npos) << adapter;
}

} // namespace
} // namespace fwup
