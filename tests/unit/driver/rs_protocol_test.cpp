/*
 * Drives the RS bootloader code over a FakeChannel that records each written frame and answers
 * through a scripted respond function. RsFraming is first checked on its own: the request layout,
 * the single answer byte and how answer frames are validated. The Rig fixture then stacks
 * RsFraming on the channel and RsBootloader on the framing, with the job, shared descriptor and
 * target info it fills. On that stack the tests cover identification, erase and blank check,
 * verification and programming. Answer frames come from responseFrame, and a lone 0x90 byte is
 * taken as success.
 */
#include "driver/rs_protocol.h"
#include "fake_channel.h"
#include "image/firmware_image.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace fwup {
namespace {

using test::FakeChannel;
using test::responseFrame;
using Frame = FakeChannel::Frame;

// Appends v least significant byte first, e.g. 0x104000 becomes 00 40 10 00, the order addresses
// and lengths take in these frames.
void putLe32(Frame& f, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Identify answer data: status, version, 2 unused, N skipped bytes, name, regions.
Frame identifyData(const std::string& name, int regions = 1, std::uint8_t skipped = 3,
                   std::uint16_t version = 120) {
    // Byte 5 is the skip count itself, so the name's length byte lands at index 6 + skipped, 9
    // with the default 3.
    Frame d{0,
            static_cast<std::uint8_t>(version),
            static_cast<std::uint8_t>(version >> 8),
            0xAA,
            0xBB,
            skipped};
    d.insert(d.end(), skipped, 0x55);
    d.push_back(static_cast<std::uint8_t>(name.size()));
    d.insert(d.end(), name.begin(), name.end());
    putLe32(d, 0x104000);
    putLe32(d, 0x7BFFC);
    // A second start/length pair only when asked for; otherwise the answer ends after region 0.
    if (regions == 2) {
        putLe32(d, 0x200000);
        putLe32(d, 0x1000);
    }
    return d;
}

// One bootloader under test wired to a fake port; members are built in declaration order, so the
// channel, framing and the filled structures exist before boot takes them.
struct Rig {
    FakeChannel channel;
    RsFraming framing{&channel};
    UpdateJob job;
    SharedDescriptor descriptor;
    TargetInfo target;
    RsBootloader boot;

    explicit Rig(std::string familyName = "SWIFTPROBE") : boot(framing, job, descriptor, target) {
        // No port is passed; the family name is what the identified name is checked against, and
        // an empty one accepts any name, as the anyName case shows.
        boot.begin(nullptr, std::move(familyName));
    }
    void answerIdentify(Frame data) {
        // Only requests with command 0, the identification, are answered; any other request gets
        // silence.
        channel.respond = [data](const Frame& f) {
            return f[6] == 0 ? responseFrame(0, data) : Frame{};
        };
    }
};

TEST(RsFraming, RequestFramesAndFirstAnswerByte) {
    struct Case {
        Frame answer;
        int expected;
        int purges;
    };
    // 0x90 succeeds, silence is noAnswer, a frame start 0x68 where a single byte was expected is
    // unexpectedFrame, and any other byte is noAnswer after one purge of the port.
    const Case cases[] = {{{0x90}, 0, 0},
                          {{}, result::noAnswer, 0},
                          {{0x68}, result::unexpectedFrame, 0},
                          {{0x42}, result::noAnswer, 1}};
    for (const Case& c : cases) {
        FakeChannel channel;
        channel.respond = [&](const Frame&) { return c.answer; };
        RsFraming framing(&channel);
        EXPECT_EQ(framing.sendCommand(7, {}, 1000), c.expected);
        ASSERT_EQ(channel.writes.size(), 1u);
        // Command 7 without data: start, length 0 twice, start again, two zero bytes, the command,
        // the checksum (7, the sum of the bytes from index 4 on) and the end byte 0x16.
        EXPECT_EQ(channel.writes[0], (Frame{0x68, 0x00, 0x00, 0x68, 0x00, 0x00, 0x07, 0x07, 0x16}));
        EXPECT_EQ(channel.purges, c.purges);
    }
    const std::uint8_t data[] = {0x01, 0xFF};
    FakeChannel channel;
    RsFraming(&channel).sendCommand(2, data, 1000);
    // Length 2 in both length bytes; checksum 2 + 0x01 + 0xFF = 0x102, of which only the low byte
    // 0x02 is sent.
    EXPECT_EQ(channel.writes[0], (Frame{0x68, 2, 2, 0x68, 0, 0, 2, 0x01, 0xFF, 0x02, 0x16}));

    // Without a channel nothing can be written, and the call reports noAnswer.
    RsFraming noPort(nullptr);
    EXPECT_EQ(noPort.sendCommand(0, {}, 100), result::noAnswer);
}

TEST(RsFraming, ResponseFrames) {
    struct Case {
        const char* what;
        Frame bytes;
        int expected;
        std::size_t length;
    };
    // In a three-data-byte answer, indexes 0-6 are header, 7-9 data, 10 the checksum and 11 the
    // end byte; one flipped checksum bit must invalidate the frame.
    Frame badSum = responseFrame(5, {1, 2, 3});
    badSum[10] ^= 1;
    Frame badEnd = responseFrame(5, {1, 2, 3});
    badEnd[11] = 0x17;
    Frame wrongCommand = responseFrame(4, {1, 2, 3});
    Frame lengthsDiffer = responseFrame(5, {1, 2, 3});
    // The second length byte now disagrees with the first, which says 3.
    lengthsDiffer[2] = 2;
    Frame shortFrame = responseFrame(5, {1, 2, 3});
    shortFrame.pop_back();
    // Answers carry 0x80 at index 4, so the blank answer's checksum is 0x80 + 0x04 = 0x84 and its
    // length 0; refused frames still report the first length byte, 3, while a stream without a
    // start byte leaves length at 99.
    const Case cases[] = {
        {"blank answer", {0x68, 0x00, 0x00, 0x68, 0x80, 0x00, 0x04, 0x84, 0x16}, 0, 0},
        {"data", responseFrame(5, {1, 2, 3}), 0, 3},
        {"bad checksum", badSum, result::noAnswer, 3},
        {"bad end byte", badEnd, result::noAnswer, 3},
        {"wrong command", wrongCommand, result::noAnswer, 3},
        {"lengths differ", lengthsDiffer, result::noAnswer, 3},
        {"short", shortFrame, result::noAnswer, 3},
        {"no start", {0x00, 0x00, 0x00, 0x68, 0x80, 0x00, 0x04, 0x84, 0x16}, result::noAnswer, 99},
    };
    for (const Case& c : cases) {
        FakeChannel channel;
        const int command = c.bytes[6];
        channel.pending.assign(c.bytes.begin(), c.bytes.end());
        std::array<std::uint8_t, 2> dst{}; // smaller than the data: never written past
        std::size_t length = 99;
        // Expects command 4 only for the valid blank answer; every other case expects 5, so the
        // wrongCommand frame, which carries 4, is refused.
        EXPECT_EQ(RsFraming(&channel).readResponse(command == 4 && c.expected == 0 ? 4 : 5, dst,
                                                   &length, 10),
                  c.expected)
            << c.what;
        EXPECT_EQ(length, c.length) << c.what;
    }
}

TEST(RsIdentify, ParsesOneOrTwoRegionsAndTheName) {
    Rig one;
    one.answerIdentify(identifyData("SWIFTPROBEnetline 1.20"));
    ASSERT_TRUE(one.boot.identifyBootloader());
    EXPECT_EQ(one.target.identified.load(), 1);
    EXPECT_EQ(one.target.regionStart[0], 0x104000u);
    EXPECT_EQ(one.target.regionLength[0], 0x7BFFCu);
    EXPECT_EQ(one.target.regionLength[1], 0u);
    ImageDescriptor d = one.descriptor.get();
    EXPECT_STREQ(d.targetName, "SWIFTPROBEnetline 1.20");
    // The version bytes 0x78 0x00 read back as 120.
    EXPECT_EQ(d.bootloaderVersion, 120);

    Rig two;
    // Two regions and no skipped bytes: the name length byte directly follows the skip count.
    two.answerIdentify(identifyData("SWIFTPROBE", 2, 0));
    ASSERT_TRUE(two.boot.identifyBootloader());
    EXPECT_EQ(two.target.regionStart[1], 0x200000u);
    EXPECT_EQ(two.target.regionLength[1], 0x1000u);

    Rig longName;
    // A 50-character lower-case name still passes the family check and is cut to 31 characters in
    // targetName.
    longName.answerIdentify(identifyData("swiftprobe" + std::string(40, 'x')));
    ASSERT_TRUE(longName.boot.identifyBootloader());
    EXPECT_EQ(std::strlen(longName.descriptor.get().targetName), 31u);

    Rig anyName("");
    anyName.answerIdentify(identifyData("OTHER"));
    EXPECT_TRUE(anyName.boot.identifyBootloader());
}

TEST(RsIdentify, FailuresClearTheTarget) {
    Frame wrongStatus = identifyData("SWIFTPROBE");
    // Any status other than 0 fails.
    wrongStatus[0] = 1;
    Frame nameTooLong = identifyData("SWIFTPROBE");
    nameTooLong[6 + 3] = 200; // the name's length reaches past the answer
    Frame skipTooLong = identifyData("SWIFTPROBE");
    // A skip count of 250 runs past the answer's end.
    skipTooLong[5] = 250;
    Frame noRegions = identifyData("SWIFTPROBE");
    // Drops region 0's start and length, leaving an answer without regions.
    noRegions.resize(noRegions.size() - 8);
    const Frame cases[] = {identifyData("OTHERPROBE"), wrongStatus, nameTooLong, skipTooLong,
                           noRegions};
    for (const Frame& data : cases) {
        Rig rig;
        // Stale target fields from an earlier identification, which each failure must reset to
        // empty or 0.
        rig.descriptor.update([](ImageDescriptor& d) {
            std::strcpy(d.targetName, "old");
            d.bootloaderVersion = 100;
            d.targetVersion = 3;
            d.version = 2; // package side: kept
        });
        // Marked identified beforehand, so a failure is seen to clear the flag.
        rig.target.identified = 1;
        rig.answerIdentify(data);
        EXPECT_FALSE(rig.boot.identifyBootloader());
        const ImageDescriptor d = rig.descriptor.get();
        EXPECT_EQ(rig.target.identified.load(), 0);
        EXPECT_STREQ(d.targetName, "");
        EXPECT_EQ(d.bootloaderVersion, 0);
        EXPECT_EQ(d.targetVersion, 0);
        EXPECT_EQ(d.version, 2);
    }
    Rig silent;
    // A channel that never answers fails identification too.
    EXPECT_FALSE(silent.boot.identifyBootloader());
}

// An answer with one region states that there is no second: region 1 of an instrument identified
// before (which the checksum and the families would use) is gone.
TEST(RsIdentify, EveryAnswerStatesAllRegions) {
    Rig rig;
    rig.answerIdentify(identifyData("SWIFTPROBE", 2));
    ASSERT_TRUE(rig.boot.identifyBootloader());
    EXPECT_EQ(rig.target.regionLength[1], 0x1000u);
    rig.answerIdentify(identifyData("SWIFTPROBE", 1));
    ASSERT_TRUE(rig.boot.identifyBootloader());
    EXPECT_EQ(rig.target.regionStart[0], 0x104000u);
    EXPECT_EQ(rig.target.regionStart[1], 0u);
    EXPECT_EQ(rig.target.regionLength[1], 0u);
}

// The button that ends a wait cancels the pending job, which aborts an identification in flight:
// that says nothing about the target, which stays identified as it was.
TEST(RsIdentify, ACancelledIdentificationLeavesTheTargetAsItWas) {
    Rig rig;
    rig.answerIdentify(identifyData("SWIFTPROBEnetline 1.20"));
    ASSERT_TRUE(rig.boot.identifyBootloader());
    rig.channel.respond = [](const Frame&) { return Frame{}; }; // cut short by the abort
    rig.job.cancelFlag = 1;
    EXPECT_TRUE(rig.boot.identifyBootloader());
    EXPECT_EQ(rig.target.identified.load(), 1);
    const SharedDescriptor::Identification id = rig.descriptor.identification();
    EXPECT_TRUE(id.identified);
    EXPECT_STREQ(id.descriptor.targetName, "SWIFTPROBEnetline 1.20");
    EXPECT_EQ(rig.target.regionLength[0], 0x7BFFCu) << "its flash as it was";

    rig.job.cancelFlag = 0;
    EXPECT_FALSE(rig.boot.identifyBootloader()) << "without a cancel, silence is a failure";
    // The failure also reaches the shared descriptor, which now reports no identification.
    EXPECT_FALSE(rig.descriptor.identification().identified);
}

TEST(RsErase, BlankAndNotBlankAnswers) {
    Rig rig;
    Frame notBlank;
    putLe32(notBlank, 0x104000);
    putLe32(notBlank, 0x12345678);
    // Every request gets 0x90 and a command-4 frame; only a request with command 1 gets address
    // 0x104000 and value 0x12345678 as data, the others an empty frame.
    rig.channel.respond = [&](const Frame& f) {
        Frame answer{0x90};
        const Frame tail = responseFrame(4, f[6] == 1 ? notBlank : Frame{});
        answer.insert(answer.end(), tail.begin(), tail.end());
        return answer;
    };
    // Leftover progress, which eraseTarget must reset to 0.
    rig.job.doneCount = 7;
    // Data in the answer means not blank: the first word goes to value1, the second to value2.
    EXPECT_EQ(rig.boot.eraseTarget(), result::notBlank);
    EXPECT_EQ(rig.job.value1.load(), 0x104000u);
    EXPECT_EQ(rig.job.value2.load(), 0x12345678u);
    EXPECT_EQ(rig.job.doneCount.load(), 0u);
    // blankCheck gets 0 from the same scripted answers, which carry data only for command-1
    // requests.
    EXPECT_EQ(rig.boot.blankCheck(), 0);

    // An answer too short to say where the flash is not blank is no answer, not address 0.
    Rig cut;
    cut.channel.respond = [](const Frame&) {
        Frame answer{0x90};
        // Three data bytes, one short of the address word.
        const Frame tail = responseFrame(4, {0x00, 0x40, 0x10});
        answer.insert(answer.end(), tail.begin(), tail.end());
        return answer;
    };
    EXPECT_EQ(cut.boot.eraseTarget(), result::noAnswer);
    EXPECT_EQ(cut.boot.blankCheck(), result::noAnswer);
    // value1 stays 0 instead of being filled from a partial address.
    EXPECT_EQ(cut.job.value1.load(), 0u);
}

// A verify request answered with `checksum` for every request; the requests in order.
struct VerifyRun {
    int result;
    std::vector<Frame> requests;
    std::uint32_t value2;
};
// Region 0 covers the three image bytes at 0x104000; region 1 at 0x200000 has the given length, 0
// meaning absent. Every request gets the same answer: 0x90 then a command-5 frame carrying
// answerData.
VerifyRun verify(FirmwareImage* image, std::uint32_t region1Length, Frame answerData) {
    Rig rig;
    rig.target.regionStart[0] = 0x104000;
    rig.target.regionLength[0] = 3;
    rig.target.regionStart[1] = 0x200000;
    rig.target.regionLength[1] = region1Length;
    rig.channel.respond = [&](const Frame&) {
        Frame answer{0x90};
        const Frame tail = responseFrame(5, answerData);
        answer.insert(answer.end(), tail.begin(), tail.end());
        return answer;
    };
    const int r = rig.boot.verifyTarget(image);
    std::vector<Frame> requests;
    for (const Frame& f : rig.channel.writes)
        requests.emplace_back(f.begin() + 6, f.end() - 2); // command and data
    return {r, requests, rig.job.value2.load()};
}

TEST(RsVerify, AsksBareThenPerRegionAndComparesTheChecksum) {
    auto image = FirmwareImage::create();
    {
        auto lock = image->lock();
        const std::uint8_t abc[] = {'a', 'b', 'c'};
        image->addBlock(0x104000, abc, 3);
    }
    // "abc" over region 0 is the device checksum's test vector, 0xD278.
    const Frame match{0, 0x78, 0xD2, 0, 0};
    // Command 5, then start 0x104000 and length 3 as little-endian words.
    const Frame region0{5, 0x00, 0x40, 0x10, 0x00, 3, 0, 0, 0};
    // Region 1: start 0x200000, length 0x10.
    const Frame region1{5, 0x00, 0x00, 0x20, 0x00, 0x10, 0, 0, 0};
    VerifyRun one = verify(image.get(), 0, match);
    EXPECT_EQ(one.result, 0);
    EXPECT_EQ(one.requests, (std::vector<Frame>{{5}, region0})) << "an empty region 1 is skipped";
    // value2 holds the checksum the device returned.
    EXPECT_EQ(one.value2, 0xD278u);

    VerifyRun two = verify(image.get(), 0x10, match);
    EXPECT_EQ(two.requests, (std::vector<Frame>{{5}, region0, region1}));
    EXPECT_EQ(two.result, result::checksumMismatch) << "region 1's 0xFF bytes count too";

    // One bit off in the checksum's low byte is a mismatch.
    EXPECT_EQ(verify(image.get(), 0, {0, 0x79, 0xD2, 0, 0}).result, result::checksumMismatch);
    EXPECT_EQ(verify(image.get(), 0, {0, 0x78, 0xD2, 0}).result, result::noAnswer); // short
    EXPECT_EQ(verify(nullptr, 0, match).result, result::noImage);
}

// Programs `image` against a bootloader that acknowledges every block; returns the blocks.
std::vector<Frame> programmedBlocks(FirmwareImage& image) {
    Rig rig;
    std::vector<Frame> blocks;
    rig.channel.respond = [&](const Frame& f) {
        // Keeps each block's payload, the address word and the bytes, after the command at index 6
        // and without checksum and end byte.
        blocks.emplace_back(f.begin() + 7, f.end() - 2);
        return Frame{0x90};
    };
    EXPECT_EQ(rig.boot.programTarget(&image), 0);
    return blocks;
}

TEST(RsProgram, PacksBytesIntoWordAlignedBlocks) {
    auto image = FirmwareImage::create();
    {
        auto lock = image->lock();
        const std::uint8_t two[] = {0xB1, 0xB2};
        image->addBlock(0x104002, two, 2);
    }
    // Two bytes at 0x104002 start a block at the word boundary 0x104000, with the two bytes before
    // them filled with 0xFF.
    EXPECT_EQ(programmedBlocks(*image),
              (std::vector<Frame>{{0x00, 0x40, 0x10, 0x00, 0xFF, 0xFF, 0xB1, 0xB2}}));

    auto full = FirmwareImage::create();
    {
        auto lock = full->lock();
        std::vector<std::uint8_t> bytes(237);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i);
        full->addBlock(0x104000, bytes.data(), 237);
    }
    // 237 bytes split at 236 per block: the second block starts at 0x104000 + 236 = 0x1040EC and
    // holds byte value 236 padded by three 0xFF to a full word.
    auto blocks = programmedBlocks(*full);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].size(), 4u + 236u);
    EXPECT_EQ(blocks[1], (Frame{0xEC, 0x40, 0x10, 0x00, 236, 0xFF, 0xFF, 0xFF}));

    auto gap = FirmwareImage::create();
    {
        auto lock = gap->lock();
        const std::uint8_t a[] = {1, 2, 3, 4};
        gap->addBlock(0x10400D, a, 4); // ends at 0x104010
        gap->addBlock(0x104020, a, 1);
    }
    blocks = programmedBlocks(*gap);
    ASSERT_EQ(blocks.size(), 1u);
    // One block from 0x10400C: 0xFF, the four bytes up to 0x104010, 0xFF up to 0x104020 (3 + 12
    // bytes), then the lone byte and its padding; the gap is filled rather than starting a new
    // block.
    Frame expected{0x0C, 0x40, 0x10, 0x00, 0xFF, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF};
    expected.insert(expected.end(), 12, 0xFF);
    expected.insert(expected.end(), {1, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(blocks[0], expected);
}

TEST(RsProgram, DeviceErrorStopsWithItsStatusAndValues) {
    auto image = FirmwareImage::create();
    {
        auto lock = image->lock();
        std::vector<std::uint8_t> bytes(600, 0x11);
        image->addBlock(0x104000, bytes.data(), 600);
    }
    Rig rig;
    int blocks = 0;
    rig.channel.respond = [&](const Frame&) {
        // First block acknowledged; the second gets an error frame with status 2, address 0x1040EC
        // and value 0x11.
        if (++blocks < 2) return Frame{0x90};
        Frame error{0x02};
        putLe32(error, 0x1040EC);
        putLe32(error, 0x11);
        Frame f = responseFrame(2, error);
        return f;
    };
    // The device's status 2 becomes the result and its two words land in value1 and value2;
    // totalCount still shows all 600 bytes.
    EXPECT_EQ(rig.boot.programTarget(image.get()), 2);
    EXPECT_EQ(rig.job.value1.load(), 0x1040ECu);
    EXPECT_EQ(rig.job.value2.load(), 0x11u);
    EXPECT_EQ(rig.job.totalCount.load(), 600u);

    // An error report that reports no error, or one cut short, is no valid answer: the block
    // is not taken as written, and it never grows past what one frame carries.
    for (const Frame& report :
         {Frame{0x00, 0xEC, 0x40, 0x10, 0x00, 0x11, 0, 0, 0}, Frame{0x02, 0xEC, 0x40, 0x10}}) {
        Rig bad;
        int sent = 0;
        bad.channel.respond = [&](const Frame&) {
            return ++sent < 2 ? Frame{0x90} : responseFrame(2, report);
        };
        EXPECT_EQ(bad.boot.programTarget(image.get()), result::noAnswer);
        // 9 framing bytes + 4 address bytes + 236 data bytes = 249, the largest frame a block may
        // take.
        for (const Frame& f : bad.channel.writes)
            EXPECT_LE(f.size(), 9u + 4u + 236u);
    }

    Rig cancelled;
    cancelled.channel.respond = [](const Frame&) { return Frame{0x90}; };
    // Cancel is set before programming starts.
    cancelled.job.cancelFlag = 1;
    EXPECT_EQ(cancelled.boot.programTarget(image.get()), result::cancelled);
    EXPECT_TRUE(cancelled.channel.writes.empty()) << "an open block is not sent after a cancel";

    // A Rig without an image reports noImage.
    EXPECT_EQ(Rig().boot.programTarget(nullptr), result::noImage);
}

} // namespace
} // namespace fwup
