// The simulated TARVO Dosemeter without a line: its flash layout, its identity block, its
// running application's text lines and the "cdc" command line.
#include "instrument-sim/cdc_options.h"
#include "instrument-sim/dosemeter.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fwup::sim {
namespace {

using test::Bytes;
using test::le32;
using test::readLe32;

// The seal word sits right at region 1's end, 0xE4201100; the window checks below measure from it.
TEST(SimDosemeterFlash, SealFollowsRegionOneAndItsWindowReadsErasedBeyond) {
    FlashModel flash(dosemeter::region0, dosemeter::region1, dosemeter::seal);
    EXPECT_EQ(flash.sealAddress(), 0xE4201100u);
    // The bootloader reads 16 bytes from 8 before region 1's end: up to one word past the seal.
    EXPECT_TRUE(flash.readable(0xE42010F8, 16));
    // Seventeen bytes from 0xE42010F8 would end at 0xE4201109, one byte past the word after the
    // seal, so the window refuses them.
    EXPECT_FALSE(flash.readable(0xE42010F8, 17));
    // The seal word cannot be written through a plain write; here only installing the application
    // sets it.
    EXPECT_FALSE(flash.writable(0xE4201100, 4));

    DosemeterApplication app;
    ASSERT_EQ(installDosemeterApplication(flash, app), "");
    EXPECT_EQ(flash.seal(), sealMarker);
    EXPECT_TRUE(flash.sealed()) << "the marker alone seals a Dosemeter";
    // The word after the seal stays erased, all ones, after installing.
    EXPECT_EQ(flash.wordAt(0xE4201104), 0xFFFFFFFFu);

    // The dump: region 0, region 1, then the seal; the word past the seal is not content.
    const Bytes dump = flash.dump();
    // The dump's size adds the three parts: 0x60000 bytes of region 0, 0x100 bytes of region 1 and
    // the 4-byte seal, 0x60104 bytes in all.
    ASSERT_EQ(dump.size(), 0x60000u + 0x100u + 4u);
    EXPECT_EQ(Bytes(dump.end() - 4, dump.end()), (Bytes{0x21, 0x43, 0x65, 0x87}));
    // Region 1 starts with the identity block, so its word at offset 0x08, the first version
    // number, reads 3 for the default application.
    EXPECT_EQ(readLe32(dump, 0x60000 + 0x08), 3u);

    // Erasing clears the seal as well, and leaves no byte that is not blank.
    flash.erase();
    EXPECT_FALSE(flash.sealed());
    EXPECT_FALSE(flash.firstNonBlank());
}

TEST(SimDosemeterFlash, IdentityBlockHoldsTheVersionsAsWords) {
    DosemeterApplication app;
    // A negative version part is stored as its 16-bit two's complement in a word, so -2 reads
    // 0xFFFE at 0x10, with the upper half zero.
    app.version = {3, 1, -2, 5};
    app.minVersion = 2;
    app.minSubversion = 7;
    // The config characters are packed little-endian into one word: 'A' (0x41) in the low byte and
    // 'B' (0x42) above it, giving 0x4241 at 0x1C.
    app.config = {'A', 'B', 0, 0};
    const auto block = buildDosemeterBlock(app);
    const std::vector<std::pair<std::size_t, std::uint32_t>> words = {
        {0x08, 3}, {0x0C, 1}, {0x10, 0xFFFE}, {0x14, 5}, {0x1C, 0x4241}, {0x20, 2},
        {0x24, 0}, {0x28, 2}, {0x2C, 99},     {0x30, 2}, {0x34, 7}};
    for (const auto& [offset, value] : words)
        EXPECT_EQ(readLe32(block, offset), value) << "at 0x" << std::hex << offset;
}

// The text lines the running application is sent, and its answers, in one conversation.
TEST(SimDosemeterApplication, AnswersLinesAndRestartsOnlyAfterTheWholeServiceSequence) {
    // Each step pairs one line with everything the application answers to that line alone.
    struct Step {
        std::string line;
        std::string answer;
    };
    const std::string who = "LMR;LMR-Hallborn TARVO Dosemeter V3.1.0.5\r\n";
    // The service steps must come as SDM, GFA with the right code, then UPD. Steps out of order
    // get E;02, and a wrong code gets E;03 and starts the sequence over, so the UPD after it is
    // again out of order.
    const std::vector<Step> conversation = {
        {"LMR\r\n", who},
        {"*DMI*1000*LMR\r\n", who},
        {"LMR;1\r\n", "E;01\r\n"},
        {"HELLO\r\n", "E;01\r\n"},
        {"*DMI*1000*UPD\r\n", "E;02\r\n"},           // not in order
        {"*DMI*1000*GFA;507318264\r\n", "E;02\r\n"}, // not in order
        {"*DMI*1000*SDM\r\n", "SDM\r\n"},
        {"*DMI*1000*GFA;123\r\n", "E;03\r\n"}, // wrong access code: starts over
        {"*DMI*1000*UPD\r\n", "E;02\r\n"},
        {"*DMI*1000*SDM\r\n", "SDM\r\n"},
        {"*DMI*1000*GFA;507318264\r\n", "GFA\r\n"},
        {"*DMI*1000*UPD\r\n", "UPD\r\n"},
        {"LMR\r\n", ""}, // restarting: nothing more
    };
    ApplicationSession application({});
    for (const Step& step : conversation) {
        application.receive(Bytes(step.line.begin(), step.line.end()));
        // Draining the output after every line keeps each answer apart from the one before.
        const Bytes out = application.takeOutput();
        EXPECT_EQ(std::string(out.begin(), out.end()), step.answer) << step.line;
    }
    EXPECT_TRUE(application.restarting());
    EXPECT_TRUE(application.stats().accessRefused && application.stats().accessGranted);

    // Bytes may come in any pieces; a line too long is answered as unknown.
    application.restart();
    const std::string split = "*DMI*1000*S";
    application.receive(Bytes(split.begin(), split.end()));
    // Half a line, without its CR LF, gets no answer yet.
    EXPECT_TRUE(application.takeOutput().empty());
    const std::string rest = "DM\r\n" + std::string(600, 'x') + "\r\n";
    application.receive(Bytes(rest.begin(), rest.end()));
    const Bytes out = application.takeOutput();
    // The held half completes as SDM, and the 600-character line gets a single E;01.
    EXPECT_EQ(std::string(out.begin(), out.end()), "SDM\r\nE;01\r\n");
}

TEST(SimDosemeterApplication, LockedOrProbeOnlyInstruments) {
    // A locked instrument still accepts SDM but refuses even the right access code with E;03.
    ApplicationSession locked({.refuseAccess = true});
    const std::string lines = "*DMI*1000*SDM\r\n*DMI*1000*GFA;507318264\r\n";
    locked.receive(Bytes(lines.begin(), lines.end()));
    const Bytes out = locked.takeOutput();
    EXPECT_EQ(std::string(out.begin(), out.end()), "SDM\r\nE;03\r\n");

    // Without plain LMR, a bare LMR line is unknown (E;01), while the prefixed form still
    // identifies.
    ApplicationSession probeOnly({.plainLmr = false});
    const std::string ask = "LMR\r\n*DMI*1000*LMR\r\n";
    probeOnly.receive(Bytes(ask.begin(), ask.end()));
    const Bytes answers = probeOnly.takeOutput();
    EXPECT_EQ(std::string(answers.begin(), answers.end()),
              "E;01\r\nLMR;LMR-Hallborn TARVO Dosemeter V3.1.0.5\r\n");
}

TEST(SimCdcOptions, ReadsTheCommandLineAndRefusesWhatItCannotUse) {
    CdcSimOptions options;
    const std::vector<std::string_view> args = {
        "--pace",        "--write-time=250", "--node",
        "ttyACM3",       "--decoy",          "ttyACM0:0403:6001",
        "--app-version", "3.0.1.9",          "--fault",
        "locked",        "--btl-version",    "10500",
        "--probe-only",  "--blank"};
    // An empty message means every word was understood.
    ASSERT_EQ(parseCdcOptions(args, options), "");
    EXPECT_TRUE(options.serve.pace);
    EXPECT_EQ(options.serve.writeTime.count(), 250);
    ASSERT_EQ(options.instruments.size(), 1u);
    const CdcInstrumentOptions& instrument = options.instruments[0];
    EXPECT_EQ(instrument.usb.node, "ttyACM3");
    ASSERT_EQ(options.decoys.size(), 1u);
    EXPECT_EQ(options.decoys[0].vendorId, 0x0403);
    EXPECT_EQ(options.decoys[0].productId, 0x6001);
    EXPECT_EQ(instrument.identity.version, 10500);
    EXPECT_TRUE(instrument.text.refuseAccess);
    EXPECT_FALSE(instrument.text.plainLmr);
    EXPECT_TRUE(instrument.blank);
    EXPECT_FALSE(instrument.startInBootloader) << "what a blank instrument runs is its own rule";
    // The application version given on the command line replaces the one in the identity text.
    EXPECT_EQ(instrument.text.identity, "LMR-Hallborn TARVO Dosemeter V3.0.1.9");

    // Refused lists: an unknown option, a decoy without a product id, a vendor id over four hex
    // digits, a node with a slash, a decoy on the instrument's node, an option missing its value,
    // a bootloader version of 70000, and an unknown fault.
    const std::vector<std::vector<std::string_view>> bad = {
        {"--bogus"},
        {"--decoy", "ttyACM0:0403"},
        {"--decoy", "ttyACM0:10000:1"},
        {"--node", "a/b"},
        {"--node", "ttyACM0", "--decoy", "ttyACM0:1:2"},
        {"--write-time"},
        {"--btl-version", "70000"},
        {"--fault", "gremlin"}};
    for (const auto& words : bad) {
        // Fresh options for each list keep one refusal from carrying into the next.
        CdcSimOptions refused;
        EXPECT_NE(parseCdcOptions(words, refused), "") << words.front();
    }
}

} // namespace
} // namespace fwup::sim
