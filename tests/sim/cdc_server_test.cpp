// The simulated TARVO Dosemeter on its testbed, talked to through its node as the updater would:
// the application's lines, the restart into the bootloader under the same node with the
// bootloader's product id and a new device number, frames, and the restart back; two Dosemeters
// served by one simulator; one plugged in later.
#include "instrument-sim/cdc_server_linux.h"
#include "instrument-sim/stop_source.h"
#include "sim_test_support.h"
#include "support/sim_process.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace fwup::sim {
namespace {

using test::Bytes;
using test::join;
using test::le32;
using test::parseResponse;
using test::request;

constexpr int generousMs = 10000;
const std::string usbFolder = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits (generously) until `condition` holds.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(generousMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Waits until the device is back whole, with these ids (and this serial number, when given):
// umockdev writes its attributes one after the other, and a node it has made before may be
// there first.
bool backAs(const std::string& root, const std::string& idProduct, const std::string& devnum,
            const std::optional<std::string>& serial = std::nullopt) {
    return eventually([&] {
        return readText(root + usbFolder + "/idProduct") == idProduct &&
               readText(root + usbFolder + "/devnum") == devnum &&
               (!serial || readText(root + usbFolder + "/serial") == *serial) &&
               std::filesystem::exists(root + "/dev/ttyACM0");
    });
}

// The updater's end of the node, raw.
class Node {
public:
    explicit Node(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
        termios tio{};
        if (fd_.get() >= 0 && ::tcgetattr(fd_.get(), &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd_.get(), TCSANOW, &tio);
        }
    }
    bool isOpen() const { return fd_.get() >= 0; }
    void send(std::string_view text) { send(Bytes(text.begin(), text.end())); }
    void send(const Bytes& bytes) {
        ASSERT_EQ(::write(fd_.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Reads until `count` bytes came, or the generous time ran out.
    Bytes receive(std::size_t count) {
        Bytes out;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(generousMs);
        while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd pfd{fd_.get(), POLLIN, 0};
            if (::poll(&pfd, 1, 100) <= 0) continue;
            std::uint8_t buffer[512];
            const ssize_t n =
                ::read(fd_.get(), buffer, std::min(sizeof buffer, count - out.size()));
            if (n > 0) out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }
    std::string line(std::size_t count) {
        const Bytes b = receive(count);
        return std::string(b.begin(), b.end());
    }

private:
    FileDescriptor fd_;
};

// The bootloader's identify answer on `node`; none when it does not come whole.
std::optional<test::Frame> identify(Node& node) {
    node.send(request(0));
    Bytes answer = node.receive(4);
    if (answer.size() < 4) return std::nullopt;
    const Bytes rest = node.receive(9u + answer[1] - 4);
    answer.insert(answer.end(), rest.begin(), rest.end());
    return parseResponse(answer);
}

// The application's service sequence, each step echoed: it restarts into its bootloader.
void askForTheBootloader(Node& node) {
    for (const char* step : {"SDM", "GFA", "UPD"}) {
        node.send(std::string("*DMI*1000*") + step +
                  (std::string(step) == "GFA" ? ";507318264" : "") + "\r\n");
        EXPECT_EQ(node.line(5), std::string(step) + "\r\n");
    }
}

// The instrument on its testbed with its flash, and a thread that serves it once started.
struct Rig {
    Rig() : testbed(UsbTestbed::create(error)) {}
    ~Rig() {
        if (serving.joinable()) finish();
    }
    void serve(bool pace) {
        serving = std::thread([this, pace] { end = server.serve({.pace = pace}, stop.fd()); });
    }
    void finish() {
        stop.raise();
        serving.join();
    }
    std::string idProduct() const { return readText(root() + usbFolder + "/idProduct"); }
    std::string root() const { return testbed->root(); }

    std::string error;
    std::unique_ptr<UsbTestbed> testbed;
    FlashModel flash{dosemeter::region0, dosemeter::region1, dosemeter::seal};
    RsSession session{flash, {"TARVO Dosemeter Bootloader", 21003, 1}};
    ApplicationSession application{{}};
    TurnaroundStats turnaround;
    CdcServer server{
        *testbed,
        "ttyACM0",
        UsbTestbed::Device{"1-2", dosemeter::vendorId, 0, 1, 5, "TARVO Dosemeter", "DM-0042"},
        application,
        session,
        turnaround};
    StopEvent stop;
    ServeEnd end = ServeEnd::failed;
    std::thread serving;
};

class SimCdc : public ::testing::TestWithParam<bool> {};

TEST_P(SimCdc, RestartsIntoTheBootloaderUnderTheSameNodeAndBack) {
    Rig rig;
    ASSERT_TRUE(rig.testbed) << rig.error;
    FlashModel& flash = rig.flash;
    ASSERT_EQ(installDosemeterApplication(flash, {}), "");
    CdcServer& server = rig.server;
    ASSERT_TRUE(server.plug(false)) << server.error();
    const std::string root = rig.root();
    EXPECT_EQ(rig.idProduct(), "0a2a");

    rig.serve(GetParam());
    {
        Node node(root + "/dev/ttyACM0");
        ASSERT_TRUE(node.isOpen());
        node.send("LMR\r\n");
        EXPECT_EQ(node.line(43), "LMR;LMR-Hallborn TARVO Dosemeter V3.1.0.5\r\n");
        askForTheBootloader(node);
    }
    // The bootloader comes back where the application was, with its own product id and the
    // next device number, and the same serial number.
    ASSERT_TRUE(backAs(root, "0a2b", "6", "DM-0042"));
    {
        Node node(root + "/dev/ttyACM0");
        ASSERT_TRUE(node.isOpen());
        const auto frame = identify(node);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->data[1] | frame->data[2] << 8, 21003);

        // Pipelined blocks: the next one goes out before the answer to the one before.
        node.send(request(1));
        EXPECT_EQ(node.receive(10), (Bytes{0x90, 0x68, 0, 0, 0x68, 0x80, 0, 4, 0x84, 0x16}))
            << "acknowledged, then blank (answered as command 4)";
        node.send(request(2, join({le32(0x20000), Bytes(236, 0x11)})));
        node.send(request(2, join({le32(0x200EC), Bytes(8, 0x22)})));
        EXPECT_EQ(node.receive(2), (Bytes{0x90, 0x90}));
        node.send(request(3));
        EXPECT_EQ(node.receive(1), Bytes{0x90}) << "sealed";
        node.send(request(7));
        EXPECT_EQ(node.receive(1), Bytes{0x90});
    }
    ASSERT_TRUE(backAs(root, "0a2a", "7", "DM-0042"));

    rig.finish();
    EXPECT_EQ(rig.end, ServeEnd::stopped);
    EXPECT_EQ(server.restarts(), 2u);
    EXPECT_EQ(flash.byteAt(0x200F3), 0x22);
    EXPECT_EQ(rig.session.stats().blocksProgrammed, 2u);
}

INSTANTIATE_TEST_SUITE_P(Pacing, SimCdc, ::testing::Bool());

// Two Dosemeters of one simulator, each in its bootloader with its own serial number in its
// identify answer and on its USB device: each answers on its own node, its summary counts only
// what it was sent, and with --exit-after-start the simulator ends only once both are started.
TEST(SimCdcInstruments, TwoDosemetersEachAnswerOnTheirOwnNode) {
    fwup::test::SimProcess sim({"cdc", "--exit-after-start", "--bootloader", "--serial", "1001",
                                "--usb-serial", "DM-A", "--next", "--bootloader", "--serial",
                                "1002", "--usb-port", "1-1.4"});
    const std::string root = sim.testbed();
    ASSERT_FALSE(root.empty());
    const std::string bus = root + "/sys/devices/pci0000:00/0000:00:14.0/usb1/";
    EXPECT_EQ(readText(bus + "1-2/serial"), "DM-A");
    EXPECT_EQ(readText(bus + "1-1.4/idProduct"), "0a2b");
    EXPECT_FALSE(std::filesystem::exists(bus + "1-1.4/serial"));

    const auto serialOf = [](const std::optional<test::Frame>& answer) {
        return answer ? test::readLe32(answer->data, 6) : 0u;
    };
    {
        Node first(root + "/dev/ttyACM0");
        Node second(root + "/dev/ttyACM1");
        ASSERT_TRUE(first.isOpen() && second.isOpen());
        EXPECT_EQ(serialOf(identify(second)), 1002u);
        EXPECT_EQ(serialOf(identify(first)), 1001u);
        EXPECT_EQ(serialOf(identify(second)), 1002u);
    }
    {
        Node first(root + "/dev/ttyACM0");
        first.send(request(7));
        EXPECT_EQ(first.receive(1), Bytes{0x90});
    }
    {
        Node second(root + "/dev/ttyACM1");
        EXPECT_EQ(serialOf(identify(second)), 1002u) << "still served after the first's start";
        second.send(request(7));
        EXPECT_EQ(second.receive(1), Bytes{0x90});
    }
    ASSERT_EQ(sim.wait(), 0);
    EXPECT_NE(sim.summary(0).find("commands: identify=1 erase=0"), std::string::npos)
        << sim.summary(0);
    EXPECT_NE(sim.summary(1).find("commands: identify=3 erase=0"), std::string::npos)
        << sim.summary(1);
    for (std::size_t k : {0u, 1u}) {
        EXPECT_NE(sim.summary(k).find("start=1"), std::string::npos) << sim.summary(k);
        EXPECT_EQ(sim.flash(k).size(), 0x60000u + 0x100u + 4u) << k;
    }
}

// A Dosemeter plugged in later restarts as one plugged in at start: into its bootloader under the
// same node with the next device number, and back into its application.
TEST(SimCdcInstruments, ADosemeterPluggedInLaterRestartsAsAnyOther) {
    fwup::test::SimProcess sim({"cdc", "--plug-after", "1", "--usb-serial", "DM-L"});
    const std::string root = sim.testbed();
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(sim.waitForLine("PLUGGED 0", generousMs));
    ASSERT_TRUE(backAs(root, "0a2a", "20"));
    {
        Node node(root + "/dev/ttyACM0");
        ASSERT_TRUE(node.isOpen());
        askForTheBootloader(node);
    }
    ASSERT_TRUE(backAs(root, "0a2b", "21", "DM-L"));
    {
        Node node(root + "/dev/ttyACM0");
        ASSERT_TRUE(node.isOpen());
        EXPECT_TRUE(identify(node));
        node.send(request(7));
        EXPECT_EQ(node.receive(1), Bytes{0x90});
    }
    ASSERT_TRUE(backAs(root, "0a2a", "22"));
    ASSERT_EQ(sim.stop(), 0);
    EXPECT_NE(sim.summary().find("service=restarted restarts=2 mode=application"),
              std::string::npos)
        << sim.summary();
}

// The instrument runs its application only when its flash holds a complete one (the seal): one
// that has none comes up in its bootloader even when asked to run its application, and comes
// back there when told to start it.
TEST(SimCdcPowerUp, AnInstrumentWithoutACompleteApplicationRunsItsBootloader) {
    struct Row {
        const char* name;
        bool installed;
        std::size_t eraseSteps; // of an erase cut short after installing
        bool askBootloader;
        const char* idProduct;
    };
    for (const Row& row :
         {Row{"sealed", true, 0, false, "0a2a"},
          Row{"sealed, bootloader asked for", true, 0, true, "0a2b"},
          Row{"blank", false, 0, false, "0a2b"}, Row{"erase cut short", true, 1, false, "0a2b"}}) {
        SCOPED_TRACE(row.name);
        Rig rig;
        ASSERT_TRUE(rig.testbed) << rig.error;
        if (row.installed) {
            ASSERT_EQ(installDosemeterApplication(rig.flash, {}), "");
        }
        rig.flash.erase(row.eraseSteps);
        ASSERT_TRUE(rig.server.plug(row.askBootloader)) << rig.server.error();
        EXPECT_EQ(rig.idProduct(), row.idProduct);
        if (rig.flash.sealed()) continue;

        rig.serve(false);
        {
            Node node(rig.root() + "/dev/ttyACM0");
            ASSERT_TRUE(node.isOpen());
            node.send(request(7));
            EXPECT_EQ(node.receive(1), Bytes{0x90});
        }
        EXPECT_TRUE(backAs(rig.root(), "0a2b", "6")) << "restarted in its bootloader";
    }
}

} // namespace
} // namespace fwup::sim
