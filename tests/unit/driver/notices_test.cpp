/*
 * Checks that Notices hands a refused device's message to its sink only the first time that device
 * path is reported, while remembering that some refusal happened. It also checks that the refusal
 * text opens with the device path and carries the platform's accessAdvice for that device.
 */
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
    // Same path with new text is dropped, so the sink still holds only "first".
    notices.accessRefused("/dev/ttyACM0", "again");
    notices.accessRefused("/dev/hidraw1", "other");
    EXPECT_EQ(said, (std::vector<std::string>{"first", "other"}));
    EXPECT_TRUE(notices.accessWasRefused());
}

// The message names the device and gives the platform's advice for it.
TEST(Notices, AccessRefusedNamesTheDeviceAndHowToGetAccess) {
    const UsbIds instrument{lmrVendorId, 0x0A2A};
    const std::string text = accessRefusedText("/dev/ttyACM0", instrument);
    EXPECT_EQ(text.find("Access to /dev/ttyACM0 was refused"), 0u) << text;
    EXPECT_NE(text.find("To get access, " + accessAdvice("/dev/ttyACM0", instrument) + "."),
              std::string::npos)
        << text;
}

} // namespace
} // namespace fwup
