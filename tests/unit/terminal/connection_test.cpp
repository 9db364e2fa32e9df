/*
 * Tests how the RS driver builds its list of connection entries from the serial port table, and
 * how a chosen entry becomes the driver's DeviceSelector. RsBench owns a DriverBench context
 * together with a driver built on it. The tests use port paths that do not exist, so only the
 * table logic is exercised. ChoosingFrontEnd stands in for the person answering
 * runConnectionDialog: it records the title and entries and returns a fixed index. It can also ask
 * for the list to be rebuilt first.
 */
#include "app/connection.h"
#include "app/front_end.h"
#include "driver/rs_driver.h"
#include "engine/update_engine.h"
#include "link/device_directory.h"
#include "link/serial_port.h"
#include "platform/resources.h"
#include "support/driver_bench.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace fwup {
namespace {

// An RS driver with the objects it works with, owned together for one test.
struct RsBench : test::DriverBench {
    // The driver is built from the base's context, which exists first because base subobjects are
    // initialised before members.
    RsDriver driver{context};
};

std::vector<std::string> names(const std::vector<LinkEntry>& entries) {
    std::vector<std::string> out;
    for (const LinkEntry& entry : entries)
        out.push_back(entry.name);
    return out;
}

TEST(ConnectionEntries, SetsTheLineAndKeepsAnEnumeratedTable) {
    RsBench bench;
    SerialPorts& ports = bench.driver.ports();
    ASSERT_EQ(ports.addPort("/tmp/fwup-no-such-port-a", "first"), 0);
    ASSERT_EQ(ports.addPort("/tmp/fwup-no-such-port-b", "second"), 1);
    // Marked enumerated: the table is taken as it stands, without asking the system.
    ports.setEnumerated(1);
    EXPECT_EQ(names(bench.driver.connectionEntries()),
              (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(ports.defaultSettings(),
              (PortSettings{115200, 8, parityCode::odd, stopBitsCode::one}));
}

TEST(ConnectionEntries, EnumeratesOnceAndKeepsAddedPortsFirst) {
    RsBench bench;
    std::string problem;
    // A path that does not exist is still accepted and becomes the driver's choice.
    ASSERT_TRUE(bench.driver.usePort("/dev/fwup-no-such-port-a", problem));
    EXPECT_EQ(bench.driver.choice(),
              (DeviceSelector{DeviceSelector::Kind::path, "/dev/fwup-no-such-port-a"}));
    const std::vector<LinkEntry> entries = bench.driver.connectionEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().name, "fwup-no-such-port-a"); // the path below /dev
    // Asking for the entries marks the table enumerated, and the entries match the table one to
    // one.
    EXPECT_EQ(bench.driver.ports().enumerated(), 1);
    EXPECT_EQ(static_cast<int>(entries.size()), bench.driver.ports().count());
}

TEST(ConnectionResult, OnlyAnEntryOfTheListCounts) {
    struct Row {
        int chosen;
        std::size_t count;
        int result;
    };
    // Only an index from 0 to count - 1 is returned unchanged; anything else, including any index
    // when count is 0, gives -1.
    for (const Row& row :
         {Row{0, 3, 0}, Row{2, 3, 2}, Row{3, 3, -1}, Row{-1, 3, -1}, Row{0, 0, -1}, Row{-7, 0, -1}})
        EXPECT_EQ(connectionResult(row.chosen, row.count), row.result)
            << row.chosen << " of " << row.count;
}

// A front end that answers with a fixed choice and remembers what it was shown.
class ChoosingFrontEnd final : public FrontEnd {
public:
    explicit ChoosingFrontEnd(int answer) : answer_(answer) {}
    int chooseConnection(const std::string& title, const std::vector<std::string>& entries,
                         const Relist& relist) override {
        shownTitle = title;
        shown = entries;
        // With lookAgain set, the returned index refers to the rebuilt list rather than the first
        // one shown.
        if (lookAgain) shown = relist();
        return answer_;
    }
    // Any call to view would abort the run, so these tests also show that the dialog does not ask
    // for it.
    WizardView& view() override { std::abort(); }
    void runWizard(const std::string&, WizardInput&) override {}
    void notify(const std::string&) override {}
    void askForInstrument(const std::string&, std::vector<std::string>, Answer) override {}

    bool lookAgain = false; // the person has the list made again before answering
    std::string shownTitle;
    std::vector<std::string> shown;

private:
    int answer_;
};

TEST(ConnectionDialog, HandsTheEntriesOverAndChecksTheAnswer) {
    ResourceTable resources;
    // With string 407 set to "RS", the engine's driver is an RsDriver, which the cast below relies
    // on. An empty table gives the engine no transport.
    resources.strings[407] = "RS";
    UpdateEngine engine(resources, {.words = {}, .devices = makeDeviceDirectory()});
    auto& driver = static_cast<RsDriver&>(*engine.driver());
    driver.ports().addPort("/tmp/fwup-no-such-port-a", "only");
    driver.ports().setEnumerated(1);
    // Index 1 lies beyond the one-entry list, so the dialog fails and no choice is recorded.
    ChoosingFrontEnd beyond(1);
    EXPECT_FALSE(runConnectionDialog(beyond, "Caption", engine));
    EXPECT_FALSE(driver.choice());
    ChoosingFrontEnd first(0);
    EXPECT_TRUE(runConnectionDialog(first, "Caption", engine));
    EXPECT_EQ(first.shownTitle, "Caption");
    EXPECT_EQ(first.shown, std::vector<std::string>{"only"});
    EXPECT_EQ(driver.choice(),
              (DeviceSelector{DeviceSelector::Kind::path, "/tmp/fwup-no-such-port-a"}));
    // Looked again: the answer is an entry of the list made then, a port added since included.
    ChoosingFrontEnd again(1);
    again.lookAgain = true;
    driver.ports().addPort("/tmp/fwup-no-such-port-b", "later");
    EXPECT_TRUE(runConnectionDialog(again, "Caption", engine));
    EXPECT_EQ(driver.choice(),
              (DeviceSelector{DeviceSelector::Kind::path, "/tmp/fwup-no-such-port-b"}));
    // Without a transport there is nothing to choose.
    ResourceTable noTransport;
    UpdateEngine without(noTransport, {.words = {}, .devices = makeDeviceDirectory()});
    ChoosingFrontEnd none(0);
    // With no transport the dialog fails, and the front end's shown list stays empty.
    EXPECT_FALSE(runConnectionDialog(none, "Caption", without));
    EXPECT_TRUE(none.shown.empty());
}

} // namespace
} // namespace fwup
