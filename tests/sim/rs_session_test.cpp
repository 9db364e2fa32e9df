/*
 * Drives the simulated bootloader session through its serial protocol and checks the exact bytes
 * it sends back. Each test builds a Device (a flash model with a session on it) and sends frames
 * made by request(). It then reads the answer as one of three shapes: a bare 0x90 acknowledgement,
 * an acknowledgement followed by a response frame (askAcked), or a frame alone (parseResponse).
 * Beyond single commands, the tests feed damaged, split, delayed and unknown requests to check how
 * the session recovers and what it refuses.
 */
#include "instrument-sim/application.h"
#include "instrument-sim/crc16.h"
#include "sim/sim_test_support.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace fwup::sim::test {
namespace {

TEST(SimSession, StartApplicationRequestIsNineBytesAndIsAcknowledged) {
    Device device;
    // Command 7 with no data: length 0 twice between the 0x68 markers, two control bytes, the
    // command, a checksum equal to the command alone (7), and the 0x16 end byte.
    const Bytes startRequest{0x68, 0x00, 0x00, 0x68, 0x00, 0x00, 0x07, 0x07, 0x16};
    ASSERT_EQ(request(7), startRequest);
    device.session.receive(startRequest);
    const auto replies = device.session.takeReplies();
    ASSERT_EQ(replies.size(), 1u);
    // Start is answered with the single acknowledgement byte 0x90 and no response frame.
    EXPECT_EQ(replies[0].bytes, Bytes{0x90});
    EXPECT_TRUE(device.session.stats().started);
}

TEST(SimSession, BlankCheckOfErasedFlashIsTheEmptyCommandFourFrame) {
    Device device;
    // On blank flash the answer is the ack 0x90, then a command-4 frame with no data; its checksum
    // 0x84 is 0x80 plus 4.
    EXPECT_EQ(device.ask(4), (Bytes{0x90, 0x68, 0x00, 0x00, 0x68, 0x80, 0x00, 0x04, 0x84, 0x16}));
}

TEST(SimSession, BlankCheckReportsFirstProgrammedByteAndWhatIsThere) {
    Device device;
    ASSERT_EQ(device.writeBlock(0x104010, {0xFF, 0xFF, 0x12, 0x34}), Bytes{0x90});
    const auto frame = device.askAcked(4);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->command, 4);
    // The two leading 0xFF bytes count as blank, so the first programmed byte is 0x104012, and the
    // four bytes from there, 12 34 FF FF, read little-endian as 0xFFFF3412.
    EXPECT_EQ(frame->data, join({le32(0x104012), le32(0xFFFF3412)}));
}

TEST(SimSession, EraseIsAnsweredWithCommandFourAndLeavesFlashBlankAndUnsealed) {
    Device device;
    // An empty string from installApplication means the install succeeded.
    ASSERT_EQ(installApplication(device.flash, InstalledApplication{}), "");
    ASSERT_EQ(device.flash.seal(), sealMarker);
    // Erase answers exactly like a blank check of blank flash.
    EXPECT_EQ(device.ask(1), (Bytes{0x90, 0x68, 0x00, 0x00, 0x68, 0x80, 0x00, 0x04, 0x84, 0x16}));
    EXPECT_FALSE(device.flash.firstNonBlank());
    EXPECT_EQ(device.flash.seal(), 0xFFFFFFFFu);
}

// One identify setup: region 1 as handed to the Device, and how many regions the answer should
// list (1 when region1 is left empty).
struct IdentifyCase {
    FlashRange region1;
    int regions;
};

// Names a case in gtest output by its region count.
void PrintTo(const IdentifyCase& c, std::ostream* os) {
    *os << c.regions << " region(s)";
}

class SimIdentify : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(SimIdentify, AnswerCarriesVersionNameAndRegions) {
    // Region 0 is the default range; region 1 comes from the case and is empty in the one-region
    // case.
    Device device({}, {0x104000, 0x7BFFC}, GetParam().region1);
    const Bytes answer = device.ask(0);
    const auto frame = parseResponse(answer);
    ASSERT_TRUE(frame) << "identify is answered with a frame at once, no acknowledgement";
    ASSERT_EQ(frame->command, 0);
    const Bytes& d = frame->data;
    ASSERT_GE(d.size(), 7u);
    EXPECT_EQ(d[0], 0); // status
    // Bytes 1 and 2 hold the bootloader version little-endian; 120 goes with the default name's
    // "1.20".
    EXPECT_EQ(d[1] | d[2] << 8, 120);
    // Byte 5 counts bytes to step over before the name's length byte.
    const std::size_t skipped = d[5];
    const std::size_t n = d[6 + skipped];
    const std::size_t extra = GetParam().regions == 2 ? 23 : 15;
    // Fixed part: 7 bytes (status, two version bytes, two further bytes, skip count, name length)
    // plus 8 bytes per region, so 15 for one region and 23 for two.
    ASSERT_EQ(d.size(), skipped + n + extra);
    EXPECT_EQ(std::string(d.begin() + 7 + skipped, d.begin() + 7 + skipped + n),
              "SWIFTPROBEnetline 1.20");
    // The regions follow the name as little-endian start and length pairs, region 0 first.
    const std::size_t regions = 7 + skipped + n;
    EXPECT_EQ(readLe32(d, regions), 0x104000u);
    EXPECT_EQ(readLe32(d, regions + 4), 0x7BFFCu);
    if (GetParam().regions == 2) {
        EXPECT_EQ(readLe32(d, regions + 8), GetParam().region1.start);
        EXPECT_EQ(readLe32(d, regions + 12), GetParam().region1.length);
    }
}

INSTANTIATE_TEST_SUITE_P(Regions, SimIdentify,
                         ::testing::Values(IdentifyCase{{}, 1},
                                           IdentifyCase{{0x200000, 0x10000}, 2}));

TEST(SimSession, IdentifyAnswerCutsANameThatWouldNotFitOneFrame) {
    FlashModel flash;
    // A 300-character name cannot fit, because a frame's data length is one byte and so at most
    // 255.
    RsSession session(flash, BootloaderIdentity{std::string(300, 'N'), 120, 1});
    session.receive(request(0));
    const auto replies = session.takeReplies();
    ASSERT_EQ(replies.size(), 1u);
    const auto frame = parseResponse(replies[0].bytes);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->data.size(), 255u);
    // The data is filled to 255 and the region's 8 bytes still end it, starting at 247, so only
    // the name is cut.
    EXPECT_EQ(readLe32(frame->data, 255 - 8), 0x104000u);
}

TEST(SimSession, TwoBytesAtWordOffsetTwoArriveAsOneBlockFromTheWordStart) {
    Device device;
    // What the updater sends for image bytes at 0x104002 and 0x104003.
    const Bytes block = request(2, {0x00, 0x40, 0x10, 0x00, 0xFF, 0xFF, 0xB1, 0xB2});
    device.session.receive(block);
    const auto replies = device.session.takeReplies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].bytes, Bytes{0x90});
    EXPECT_TRUE(replies[0].blockAck);
    // The two 0xFF bytes leave the word's low half blank, so the word reads 0xB2B1FFFF
    // little-endian.
    EXPECT_EQ(device.flash.wordAt(0x104000), 0xB2B1FFFFu);
    EXPECT_EQ(device.session.stats().blocksProgrammed, 1u);
}

TEST(SimSession, AFullBlockHolds236Bytes) {
    Device device;
    Bytes payload(236);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i);
    // 4 address bytes plus 236 payload bytes give 240 data bytes; with the 9 framing bytes the
    // request is 249 bytes long.
    ASSERT_EQ(request(2, join({le32(0x104000), payload})).size(), 9u + 240);
    EXPECT_EQ(device.writeBlock(0x104000, payload), Bytes{0x90});
    // Payload byte i lands at 0x104000 + i, so the last one (value 235) is at 0x1040EB and the
    // next byte stays erased.
    EXPECT_EQ(device.flash.byteAt(0x1040EB), 235);
    EXPECT_EQ(device.flash.byteAt(0x1040EC), 0xFF);
    EXPECT_EQ(device.session.stats().bytesProgrammed, 236u);
}

// One refused write: a label for output, the block address, the payload size after the address,
// and the status byte expected first in the answer.
struct RefusedBlock {
    const char* what;
    std::uint32_t address;
    std::size_t payload;
    std::uint8_t status;
};

void PrintTo(const RefusedBlock& c, std::ostream* os) {
    *os << c.what;
}

class SimRefusedBlock : public ::testing::TestWithParam<RefusedBlock> {};

TEST_P(SimRefusedBlock, IsAnsweredWithStatusAndAddress) {
    const RefusedBlock& c = GetParam();
    Device device;
    // Each case is answered with a command-2 frame of 9 data bytes instead of the bare 0x90, and
    // leaves the flash blank.
    const auto frame = parseResponse(device.writeBlock(c.address, Bytes(c.payload, 0x00)));
    ASSERT_TRUE(frame) << c.what;
    EXPECT_EQ(frame->command, 2);
    ASSERT_EQ(frame->data.size(), 9u);
    EXPECT_EQ(frame->data[0], c.status) << c.what;
    EXPECT_EQ(readLe32(frame->data, 1), c.address) << c.what;
    EXPECT_FALSE(device.flash.firstNonBlank()) << c.what;
}

// Status 12 covers bad lengths (too long, empty, not whole words) and 11 an address off a 4-byte
// boundary. Status 1 covers words outside region 0, which ends at 0x104000 + 0x7BFFC = 0x17FFFC: 8
// bytes from 0x17FFF8 reach past that end, and 0x17FFFC is the seal word itself.
INSTANTIATE_TEST_SUITE_P(Cases, SimRefusedBlock,
                         ::testing::Values(RefusedBlock{"237 bytes", 0x104000, 240, 12},
                                           RefusedBlock{"no data", 0x104000, 0, 12},
                                           RefusedBlock{"half a word", 0x104000, 6, 12},
                                           RefusedBlock{"unaligned", 0x104002, 4, 11},
                                           RefusedBlock{"below region 0", 0x103FFC, 4, 1},
                                           RefusedBlock{"across region 0's end", 0x17FFF8, 8, 1},
                                           RefusedBlock{"the seal word", 0x17FFFC, 4, 1}));

TEST(SimSession, WriteToUnerasedFlashIsErrorTwoWithAddressAndDatum) {
    Device device;
    ASSERT_EQ(device.writeBlock(0x104000, {0xF0, 0xF0, 0xF0, 0xF0, 0x00, 0x00, 0x00, 0x00}),
              Bytes{0x90});
    // Clearing more bits is fine; the same data again too (the finishing rewrite of a word).
    EXPECT_EQ(device.writeBlock(0x104000, {0x30, 0xF0, 0xF0, 0xF0}), Bytes{0x90});
    EXPECT_EQ(device.writeBlock(0x104000, {0x30, 0xF0, 0xF0, 0xF0}), Bytes{0x90});

    // The first word repeats what is there, but 01 02 03 04 would set bits in the zero word at
    // 0x104004, so error 2 reports that address and the refused datum read little-endian,
    // 0x04030201, and the word keeps its zero.
    const auto frame = parseResponse(
        device.writeBlock(0x104000, {0x30, 0xF0, 0xF0, 0xF0, 0x01, 0x02, 0x03, 0x04}));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->data, join({Bytes{2}, le32(0x104004), le32(0x04030201)}));
    EXPECT_EQ(device.flash.wordAt(0x104004), 0u);
}

TEST(SimSession, FinishWritesTheSealAndMemoryReadServesIt) {
    Device device;
    // Region 0's last word, then the seal word right after the region.
    ASSERT_EQ(device.writeBlock(0x17FFF8, {5, 6, 7, 8}), Bytes{0x90});
    // Writing the region's last word leaves the seal alone; only finish (command 3), answered with
    // the bare ack, writes it.
    EXPECT_EQ(device.flash.seal(), 0xFFFFFFFFu);
    EXPECT_EQ(device.ask(3), Bytes{0x90});

    // Memory read takes a little-endian address and one count byte; 8 bytes from 0x17FFF8 cover
    // the region's last word and the seal word after it.
    const auto frame = parseResponse(device.ask(8, join({le32(0x17FFF8), Bytes{8}})));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->command, 8);
    // Answer data: status 0, the echoed address and count, then 5 6 7 8 and the seal bytes, which
    // read little-endian as 0x87654321.
    EXPECT_EQ(frame->data,
              join({Bytes{0}, le32(0x17FFF8), Bytes{8, 5, 6, 7, 8, 0x21, 0x43, 0x65, 0x87}}));
}

TEST(SimSession, MemoryReadRefusesWhatLiesOutsideTheFlash) {
    Device device;
    const auto outside = parseResponse(device.ask(8, join({le32(0x17FFFC), Bytes{8}})));
    ASSERT_TRUE(outside);
    // From 0x17FFFC, 8 bytes run past the seal word, so status 1 comes back with address and count
    // echoed and no data.
    EXPECT_EQ(outside->data, join({Bytes{1}, le32(0x17FFFC), Bytes{8}}));
    const auto tooLong = parseResponse(device.ask(8, join({le32(0x104000), Bytes{250}})));
    ASSERT_TRUE(tooLong);
    // With the 6-byte header, 250 bytes would need 256 data bytes, more than a one-byte length can
    // count.
    EXPECT_EQ(tooLong->data[0], 12);
}

// Reads the identity block the way the SWIFTPROBE family does: 120, 120, 120, 88 bytes.
Bytes readIdentityBlock(Device& device) {
    Bytes block;
    while (block.size() < identityBlockSize) {
        // Each chunk is 120 bytes, or whatever remains of the block when that is less.
        const auto chunk =
            static_cast<std::uint8_t>(std::min<std::size_t>(identityBlockSize - block.size(), 120));
        const std::uint32_t address =
            identityBlockAddress + static_cast<std::uint32_t>(block.size());
        const auto frame = parseResponse(device.ask(8, join({le32(address), Bytes{chunk}})));
        // Any answer other than status 0 with the asked address and count and exactly 6 + chunk
        // data bytes ends the read with an empty result, which callers catch through their size
        // check.
        if (!frame || frame->data.size() != 6u + chunk || frame->data[0] != 0 ||
            readLe32(frame->data, 1) != address || frame->data[5] != chunk)
            return {};
        // The 6 header bytes (status, address, count) are dropped and only the read data is kept.
        block.insert(block.end(), frame->data.begin() + 6, frame->data.end());
    }
    return block;
}

// Returns the 16-byte text field at offset, cut at its first NUL; offset + 16 must lie within the
// block.
std::string textAt(const Bytes& block, std::size_t offset) {
    std::string text(block.begin() + static_cast<std::ptrdiff_t>(offset),
                     block.begin() + static_cast<std::ptrdiff_t>(offset + 16));
    return text.substr(0, text.find('\0'));
}

TEST(SimSession, OlderApplicationIsSealedAndItsIdentityBlockReadable) {
    // Offsets of one layout's fields within the identity block, and the start of the tag text
    // expected there.
    struct Case {
        IdentityLayout layout;
        std::size_t maker, family, tag, config, version;
        const char* tagText;
    };
    // Both layouts share the maker, family and tag offsets but place config and version
    // differently: 0x110/0x120 versus 0x100/0x110.
    const Case cases[] = {
        {IdentityLayout::current, 0x040, 0x080, 0x0B0, 0x110, 0x120, "LAN-PID"},
        {IdentityLayout::com, 0x040, 0x080, 0x0B0, 0x100, 0x110, "COM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(layoutName(c.layout)));
        Device device;
        InstalledApplication app;
        app.layout = c.layout;
        // A negative third part shows up as a release candidate: {2, 1, -3, 45} is expected as
        // "V002.001RC03-045".
        app.version = {2, 1, -3, 45};
        app.config = {0xDE, 0xAD, 0xBE, 0xEF};
        ASSERT_EQ(installApplication(device.flash, app), "");

        const auto seal = parseResponse(device.ask(8, join({le32(0x17FFF8), Bytes{8}})));
        ASSERT_TRUE(seal);
        // Read data starts at index 6: first the region's last word, which the install programs,
        // then the seal word at 10.
        EXPECT_NE(readLe32(seal->data, 6), 0xFFFFFFFFu);
        EXPECT_EQ(readLe32(seal->data, 10), 0x87654321u);

        const Bytes block = readIdentityBlock(device);
        ASSERT_EQ(block.size(), identityBlockSize);
        EXPECT_EQ(textAt(block, c.maker), "LMR-Hallborn");
        EXPECT_EQ(textAt(block, c.family), "SWIFTPROBE");
        EXPECT_EQ(textAt(block, c.tag).substr(0, std::string(c.tagText).size()), c.tagText);
        // The config bytes DE AD BE EF read little-endian as 0xEFBEADDE.
        EXPECT_EQ(readLe32(block, c.config), 0xEFBEADDEu);
        EXPECT_EQ(textAt(block, c.version), "V002.001RC03-045");
    }
}

TEST(SimSession, CurrentLayoutCarriesMinimumVersionAndBootloaderLimits) {
    Device device;
    InstalledApplication app;
    app.version = {1, 5, 0, 200};
    app.minVersion = 1;
    app.minSubversion = 2;
    ASSERT_EQ(installApplication(device.flash, app), "");
    const Bytes block = readIdentityBlock(device);
    ASSERT_EQ(block.size(), identityBlockSize);
    // This version text fills all 16 bytes with no NUL, so it is compared whole; a zero third part
    // gives ".000" instead of "RC".
    EXPECT_EQ(std::string(block.begin() + 0x120, block.begin() + 0x130), "V001.005.000-200");
    // minVersion 1 and minSubversion 2 appear as "V001.002"; the two texts below are fixed in this
    // layout whatever the application version.
    EXPECT_EQ(textAt(block, 0x1B0), "V001.002");
    EXPECT_EQ(textAt(block, 0x190), "V001.000U");
    EXPECT_EQ(textAt(block, 0x1A0), "V002.000U");
}

TEST(SimSession, OldestLayoutKeepsVersionInFourWords) {
    Device device;
    InstalledApplication app;
    app.layout = IdentityLayout::oldest;
    app.version = {1, 2, 3, 456};
    ASSERT_EQ(installApplication(device.flash, app), "");
    const Bytes block = readIdentityBlock(device);
    ASSERT_EQ(block.size(), identityBlockSize);
    EXPECT_EQ(textAt(block, 0x020), "SWIFTPROBE");
    EXPECT_EQ(textAt(block, 0x0E8), "LMR-Hallborn");
    // In this layout the version is four little-endian words, one per part, instead of text.
    EXPECT_EQ(readLe32(block, 0x038), 1u);
    EXPECT_EQ(readLe32(block, 0x03C), 2u);
    EXPECT_EQ(readLe32(block, 0x040), 3u);
    EXPECT_EQ(readLe32(block, 0x044), 456u);
}

// Takes the 16-bit checksum from data bytes 1 and 2 of an answer; gives 0 when there is no frame
// or fewer than 5 data bytes.
std::uint16_t answeredChecksum(const std::optional<Frame>& frame) {
    if (!frame || frame->data.size() < 5) return 0;
    return static_cast<std::uint16_t>(frame->data[1] | frame->data[2] << 8);
}

TEST(SimSession, ChecksumsFollowTheUpdatersRunningValueOverBothRegions) {
    // Two small regions keep the expected CRC cheap to compute here.
    Device device({}, {0x104000, 0x1000}, {0x200000, 0x800});
    ASSERT_EQ(device.writeBlock(0x104000, {'a', 'b', 'c', 'd'}), Bytes{0x90});
    ASSERT_EQ(device.writeBlock(0x200400, {1, 2, 3, 4}), Bytes{0x90});

    // One running value over region 0 and then region 1, 0xFF where nothing is programmed.
    Bytes region0(0x1000, 0xFF);
    region0[0] = 'a', region0[1] = 'b', region0[2] = 'c', region0[3] = 'd';
    Bytes region1(0x800, 0xFF);
    region1[0x400] = 1, region1[0x401] = 2, region1[0x402] = 3, region1[0x403] = 4;
    Crc16 expected;
    expected.feed(region0);
    const std::uint16_t afterRegion0 = expected.value();
    expected.feed(region1);

    // With no data the checksum spans both regions.
    EXPECT_EQ(answeredChecksum(device.askAcked(5)), expected.value());
    EXPECT_EQ(answeredChecksum(device.askAcked(5, join({le32(0x104000), le32(0x1000)}))),
              afterRegion0);
    // Asked for region 1 right after region 0, the answer continues the running value instead of
    // restarting, so it equals the value over both regions.
    EXPECT_EQ(answeredChecksum(device.askAcked(5, join({le32(0x200000), le32(0x800)}))),
              expected.value());
    // Asking again from the start gives the same values.
    EXPECT_EQ(answeredChecksum(device.askAcked(5)), expected.value());
    EXPECT_EQ(answeredChecksum(device.askAcked(5, join({le32(0x104000), le32(0x1000)}))),
              afterRegion0);
}

TEST(SimSession, DamagedRequestsAreNotAnsweredAndTheNextOneIs) {
    Device device;
    Bytes broken = request(7);
    // Index 7 is the checksum of a request without data; index 8 is the end byte, normally 0x16.
    broken[7] ^= 0x01; // checksum
    Bytes badEnd = request(7);
    badEnd[8] = 0x17;
    const Bytes noise{0x00, 0x68, 0x05, 0x99};

    // All four pieces arrive in one receive call, and only the final intact request is answered.
    device.session.receive(join({broken, badEnd, noise, request(7)}));
    const auto replies = device.session.takeReplies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].bytes, Bytes{0x90});
    EXPECT_EQ(device.session.stats().commands[7], 1u);
    EXPECT_GE(device.session.stats().badFrames, 3u);
}

TEST(SimSession, RequestsSplitAnywhereAreReassembled) {
    Device device;
    const Bytes both = join({request(4), request(7)});
    for (std::size_t i = 0; i < both.size(); ++i)
        device.session.receive(std::span(both).subspan(i, 1));
    const auto replies = device.session.takeReplies();
    ASSERT_EQ(replies.size(), 2u);
    // Replies come in request order: the blank check frame, then the start ack.
    EXPECT_EQ(replies[0].command, 4);
    EXPECT_EQ(replies[1].bytes, Bytes{0x90});
}

TEST(SimSession, APartialRequestIsDroppedAfterALongGap) {
    using namespace std::chrono_literals;
    Device device;
    const Bytes start = request(7);
    // The second argument is the arrival time; only the first 4 bytes of a request arrive at time
    // zero.
    device.session.receive(std::span(start).first(4), 0us);
    // Arriving more than frameGap later, the new request must not be appended to the 4 stale
    // bytes, or it would not parse and get no reply.
    device.session.receive(request(7), 0us + RsSession::frameGap + 1ms);
    const auto replies = device.session.takeReplies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].bytes, Bytes{0x90});
}

TEST(SimSession, UnknownCommandsAndStrayDataAreRefusedWithAFrame) {
    Device device;
    const auto unknown = parseResponse(device.ask(6));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->command, 6);
    // Status 10 answers a command the session does not know.
    EXPECT_EQ(unknown->data[0], 10);

    const auto finishWithData = parseResponse(device.ask(3, {1}));
    ASSERT_TRUE(finishWithData);
    // Finish with a data byte is refused with status 12, and the seal stays unwritten.
    EXPECT_EQ(finishWithData->data[0], 12);
    EXPECT_EQ(device.flash.seal(), 0xFFFFFFFFu);
}

} // namespace
} // namespace fwup::sim::test
