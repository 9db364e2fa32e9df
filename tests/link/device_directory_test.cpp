// The directory keeps one copy of each listing it is asked for, by the listing's key, and asks
// the system again only when a copy is stale.
#include "link/device_directory.h"
#include "link/device_table.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fwup {
namespace {

// An entry of another kind of listing.
struct Other {
    std::string what;
};

TEST(DeviceDirectory, KeepsOneCopyOfEachListingByItsKey) {
    DeviceDirectory directory(std::chrono::hours(1)); // lists again only when told
    // How often each listing asked the system.
    int ports = 0;
    int others = 0;
    int failing = 0;
    const DeviceListing<ListedDevice> portListing{"ports", [&](std::vector<ListedDevice>& found) {
                                                      ++ports;
                                                      found.push_back({"ttyA", {"/dev/ttyA"}});
                                                      return true;
                                                  }};
    // Another key with the same function: a listing of its own.
    const DeviceListing<ListedDevice> samePorts{"more ports", portListing.list};
    const DeviceListing<Other> otherListing{"others", [&](std::vector<Other>& found) {
                                                ++others;
                                                found.push_back({"x"});
                                                found.push_back({"y"});
                                                return true;
                                            }};
    const DeviceListing<Other> failingListing{"failing", [&](std::vector<Other>& found) {
                                                  ++failing;
                                                  found.push_back({"half"});
                                                  return false;
                                              }};

    std::vector<ListedDevice> found{{"kept", {"/dev/kept"}}};
    ASSERT_TRUE(directory.list(portListing, found));
    ASSERT_TRUE(directory.list(portListing, found));
    ASSERT_EQ(found.size(), 3u) << "appended to what the caller had, each time";
    EXPECT_EQ(found[0].name, "kept");
    EXPECT_EQ(found[1].device.path, "/dev/ttyA");
    EXPECT_EQ(found[2].device.path, "/dev/ttyA");
    EXPECT_EQ(ports, 1) << "the second request is answered from the copy";

    std::vector<Other> listed;
    EXPECT_TRUE(directory.list(otherListing, listed));
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_EQ(others, 1);
    found.clear();
    EXPECT_TRUE(directory.list(samePorts, found));
    EXPECT_EQ(ports, 2) << "a listing under another key is made on its own";

    // A listing the system could not answer is kept as such: nothing of it is handed out.
    listed.clear();
    EXPECT_FALSE(directory.list(failingListing, listed));
    EXPECT_FALSE(directory.list(failingListing, listed));
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(failing, 1);
    EXPECT_EQ(directory.listingsMade(), 4u);

    // Found wrong: every copy is made afresh at its next request.
    directory.invalidate();
    EXPECT_TRUE(directory.list(portListing, found));
    EXPECT_TRUE(directory.list(otherListing, listed));
    EXPECT_FALSE(directory.list(failingListing, listed));
    EXPECT_EQ(ports, 3);
    EXPECT_EQ(others, 2);
    EXPECT_EQ(failing, 2);
}

} // namespace
} // namespace fwup
