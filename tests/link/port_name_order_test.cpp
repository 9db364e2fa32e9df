/*
 * Checks how port names compare and which listed ports `selectPorts` keeps. Each
 * `comparePortNames` case runs both ways. The selection test feeds one unsorted listing, with one
 * entry for each kind of rejection, and checks the sorted survivors, then the cap on their number.
 */
#include "link/serial_port.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace fwup {
namespace {

struct NameCase {
    const char* a;
    const char* b;
    int expected;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << '"' << c.a << "\" vs \"" << c.b << '"';
}

class ComparePortNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ComparePortNames, OrdersNaturallyWithoutCase) {
    const auto& c = GetParam();
    EXPECT_EQ(comparePortNames(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result, so a zero case such as "com3" against "COM3"
    // is checked as equal in both orders.
    EXPECT_EQ(comparePortNames(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
}

INSTANTIATE_TEST_SUITE_P(
    Names, ComparePortNames,
    ::testing::Values(NameCase{"COM9", "COM10", -1}, NameCase{"COM2", "COM10", -1},
                      NameCase{"COM12", "COM13", -1}, NameCase{"ttyUSB9", "ttyUSB10", -1},
                      NameCase{"COM", "COM1", -1}, NameCase{"COM1", "COM01", -1},
                      NameCase{"A1B2", "A1B10", -1}, NameCase{"A10B1", "A10B2", -1},
                      NameCase{"ttyS1", "ttyUSB0", -1}, NameCase{"com3", "COM3", 0},
                      NameCase{"ttyusb7", "TTYUSB10", -1}, NameCase{"", "COM1", -1}));

std::vector<std::string> names(const std::vector<ListedDevice>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.name);
    return out;
}

TEST(SelectPorts, SortsAndDropsWhatDoesNotFit) {
    // One character over the name limit; the path below is "/dev/" plus the full path limit, five
    // characters too long.
    const std::string longName(maxPortNameLength + 1, 'x');
    const std::string longPath = "/dev/" + std::string(maxDevicePathLength, 'p');
    std::vector<ListedDevice> found{
        {"COM10", {"/dev/c10"}}, {"COM1", {"/dev/c1"}},   {longName, {"/dev/long"}},
        {"COM2", {"/dev/c2"}},   {"COM9", {"/dev/c9"}},   {"COM4", {longPath}},
        {"COM5", {"/dev/c1"}},   {"COM6", {"/dev/mine"}},
    };
    // Too long name or path, a path listed twice, a path already in the table: all left out.
    EXPECT_EQ(names(selectPorts(found, {"/dev/mine"}, maxPorts)),
              (std::vector<std::string>{"COM1", "COM2", "COM9", "COM10"}));
    // With no paths already held and a cap of 2, only the first two names in sorted order remain.
    EXPECT_EQ(names(selectPorts(found, {}, 2)), (std::vector<std::string>{"COM1", "COM2"}));
}

} // namespace
} // namespace fwup
