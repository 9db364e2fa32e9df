#include "link/usb_device_path.h"

#include <gtest/gtest.h>
#include <ostream>

namespace fwup {
namespace {

struct PathCase {
    const char* path;
    std::uint16_t vendorId;
    std::uint16_t productId;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << '"' << c.path << '"';
}

class UsbIdsFromDevicePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(UsbIdsFromDevicePath, ReadsTheFirstWellFormedPart) {
    const PathCase& c = GetParam();
    const UsbIds ids = usbIdsFromDevicePath(c.path);
    EXPECT_EQ(ids.vendorId, c.vendorId);
    EXPECT_EQ(ids.productId, c.productId);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UsbIdsFromDevicePath,
    ::testing::Values(
        PathCase{
            R"(\\?\usb#vid_1f03&pid_0a2b#5&1a2b3c4d&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed})",
            0x1F03, 0x0A2B},
        PathCase{R"(\\?\USB#VID_1F03&PID_0A2A#SN0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed})",
                 0x1F03, 0x0A2A},
        PathCase{"Vid_abCD&pId_Ef01", 0xABCD, 0xEF01}, // letters of either case, anywhere
        // Three digits and an ampersand are no id; a later well-formed part is.
        PathCase{R"(\\?\usb#vid_1f0&pid_0a2b#x)", 0, 0x0A2B},
        PathCase{R"(\\?\usb#vid_1f0&rev#vid_0403&pid_6001)", 0x0403, 0x6001},
        // Five hexadecimal digits read past the four characters: no id.
        PathCase{"vid_1f03a&pid_0a2b", 0, 0x0A2B},
        // What strtoul takes at the front of the four characters: space, sign, 0x.
        PathCase{"vid_ 1f0&pid_0x2b", 0x01F0, 0x002B}, PathCase{"vid_+1f0&pid_0x&&", 0x01F0, 0},
        PathCase{"vid_-001&pid_0a2b", 0xFFFF, 0x0A2B},
        // No part at all, a part at the very end, an empty path.
        PathCase{"/dev/ttyACM0", 0, 0}, PathCase{"usb#vid_", 0, 0}, PathCase{"", 0, 0},
        // The vendor part's own "p" does not hide the product part that follows it.
        PathCase{"vid_0403pid_6001", 0x0403, 0x6001}));

} // namespace
} // namespace fwup
