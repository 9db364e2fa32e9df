#include "app/connection.h"
#include "app/front_end.h"
#include "link/serial_port.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace fwup {
namespace {

TEST(ConnectionEntries, SetsTheLineAndKeepsAnEnumeratedTable) {
    SerialPorts ports;
    ASSERT_EQ(ports.addPort("/tmp/fwup-no-such-port-a", "first"), 0);
    ASSERT_EQ(ports.addPort("/tmp/fwup-no-such-port-b", "second"), 1);
    // Marked enumerated: the table is taken as it stands, without asking the system.
    ports.setEnumerated(1);
    EXPECT_EQ(connectionEntries(ports), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(ports.defaultSettings(),
              (PortSettings{115200, 8, parityCode::odd, stopBitsCode::one}));
}

TEST(ConnectionEntries, EnumeratesOnceAndKeepsAddedPortsFirst) {
    SerialPorts ports;
    ASSERT_EQ(ports.addPort("/tmp/fwup-no-such-port-a", "added"), 0);
    const std::vector<std::string> entries = connectionEntries(ports);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "added");
    EXPECT_EQ(ports.enumerated(), 1);
    EXPECT_EQ(static_cast<int>(entries.size()), ports.count());
}

TEST(ConnectionResult, OnlyAnEntryOfTheListCounts) {
    struct Row {
        int chosen;
        std::size_t count;
        int result;
    };
    for (const Row& row :
         {Row{0, 3, 0}, Row{2, 3, 2}, Row{3, 3, -1}, Row{-1, 3, -1}, Row{0, 0, -1}, Row{-7, 0, -1}})
        EXPECT_EQ(connectionResult(row.chosen, row.count), row.result)
            << row.chosen << " of " << row.count;
}

// A front end that answers with a fixed choice and remembers what it was shown.
class ChoosingFrontEnd final : public FrontEnd {
public:
    explicit ChoosingFrontEnd(int answer) : answer_(answer) {}
    int chooseConnection(const std::string& title,
                         const std::vector<std::string>& entries) override {
        shownTitle = title;
        shown = entries;
        return answer_;
    }
    WizardView& view() override { std::abort(); }
    void runWizard(const std::string&, WizardInput&) override {}

    std::string shownTitle;
    std::vector<std::string> shown;

private:
    int answer_;
};

TEST(ConnectionDialog, HandsTheEntriesOverAndChecksTheAnswer) {
    SerialPorts ports;
    ports.addPort("/tmp/fwup-no-such-port-a", "only");
    ports.setEnumerated(1);
    ChoosingFrontEnd first(0);
    EXPECT_EQ(runConnectionDialog(first, "Caption", ports), 0);
    EXPECT_EQ(first.shownTitle, "Caption");
    EXPECT_EQ(first.shown, std::vector<std::string>{"only"});
    ChoosingFrontEnd beyond(1);
    EXPECT_EQ(runConnectionDialog(beyond, "Caption", ports), -1);
}

} // namespace
} // namespace fwup
