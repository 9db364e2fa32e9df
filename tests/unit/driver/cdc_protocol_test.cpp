/*
 * Checks the serial text-and-frame protocol, and the bootloader built on it, against a scripted
 * fake channel. It covers command lines and their answers, frame sends whose answers are read
 * later, block programming that sends the next block before reading the previous answer, the long
 * waits, and the application's probes. Each test gives the fake its input, either as bytes already
 * pending or as a respond function that answers each write. It then compares what was written, the
 * string of channel calls (w for a write, r for a read, p for a purge) and the job's published
 * values.
 */
#include "driver/cdc_protocol.h"
#include "fake_channel.h"
#include "family/dosemeter_family.h"
#include "image/firmware_image.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace fwup {
namespace {

using test::FakeChannel;
using test::responseFrame;
using Frame = FakeChannel::Frame;

// The text commands are plain bytes on the channel, so frames and strings convert byte for byte.
Frame bytesOf(std::string_view text) {
    return Frame(text.begin(), text.end());
}

std::string textOf(const Frame& frame) {
    return std::string(frame.begin(), frame.end());
}

// ---- text lines ---------------------------------------------------------------------------

TEST(CdcText, SendTextWritesOneLine) {
    struct Case {
        std::string command;
        std::string argument;
        int expected;
        std::optional<std::string> line; // none: nothing is written
    };
    // The limit applies to the whole line: 497 characters plus CR LF make 499 bytes and go out,
    // while 498 make 500 and are refused before anything is written.
    const Case cases[] = {
        {"LMR", "", 0, "LMR\r\n"},
        {"LMR", "1", 0, "LMR;1\r\n"},
        {"*DMI*1000*GFA", "507318264", 0, "*DMI*1000*GFA;507318264\r\n"},
        {std::string(497, 'X'), "", 0, std::string(497, 'X') + "\r\n"}, // 499 with CR LF
        {std::string(498, 'X'), "", result::writeFailure, std::nullopt},
    };
    for (const Case& c : cases) {
        FakeChannel channel;
        CdcProtocol protocol(&channel);
        EXPECT_EQ(protocol.sendText(c.command, c.argument), c.expected) << c.command.size();
        if (c.line) {
            ASSERT_EQ(channel.writes.size(), 1u);
            EXPECT_EQ(textOf(channel.writes[0]), *c.line);
        } else {
            EXPECT_TRUE(channel.writes.empty());
        }
    }
    // Without a channel, sending reports a write failure.
    CdcProtocol noPort(nullptr);
    EXPECT_EQ(noPort.sendText("LMR"), result::writeFailure);
}

TEST(CdcText, ReadTextTellsEchoValueAndErrorApart) {
    struct Case {
        const char* what;
        std::string command;
        bool withValue;
        std::string answer;
        int expected;
        std::string value;
        bool purged;
    };
    const std::string longValue = "LMR;" + std::string(500, 'v') + "\r\n";
    // Only the command's own echo counts: command;value CR LF when a value is asked for, and the
    // bare command CR LF when not. An E; line with two digits other than 00 returns that number.
    // E;00, a short or non-digit code, or any other shape is no answer and purges the input once.
    const Case cases[] = {
        {"value", "LMR", true, "LMR;V1.2\r\n", 0, "V1.2", false},
        {"empty value", "LMR", true, "LMR;\r\n", 0, "", false},
        {"bare echo", "SDM", false, "SDM\r\n", 0, "", false},
        {"error line", "GFA", false, "E;07\r\n", 7, "", false},
        {"error line, value asked", "LMR", true, "E;03\r\n", 3, "", false},
        {"error line naming no error", "SDM", false, "E;00\r\n", result::noAnswer, "", true},
        {"error line cut short", "SDM", false, "E;7\r\n", result::noAnswer, "", true},
        {"error line not in digits", "SDM", false, "E;0x\r\n", result::noAnswer, "", true},
        {"another command's echo", "LMR", true, "LMX;V1\r\n", result::noAnswer, "", true},
        {"echo without a value", "LMR", true, "LMR\r\n", result::noAnswer, "", true},
        {"value without LF", "LMR", true, "LMR;V1.2\rX", result::noAnswer, "", true},
        {"value cut short", "LMR", true, "LMR;V1.2", result::noAnswer, "", true},
        {"value too long", "LMR", true, longValue, result::noAnswer, "", true},
        {"echo with a value", "SDM", false, "SDM;1\r\n", result::noAnswer, "", true},
        {"NUL bytes", "SDM", false, std::string("\0\0\0\0\0", 5), result::noAnswer, "", true},
        {"silence", "SDM", false, "", result::noAnswer, "", true},
    };
    for (const Case& c : cases) {
        FakeChannel channel;
        channel.pending.assign(c.answer.begin(), c.answer.end());
        CdcProtocol protocol(&channel);
        // Starting at "old" shows that an asked-for value is overwritten even when the read fails:
        // every failing case that asks for a value expects it empty.
        std::string value = "old";
        EXPECT_EQ(protocol.readText(c.command, c.withValue ? &value : nullptr, 1000), c.expected)
            << c.what;
        EXPECT_EQ(value, c.withValue ? c.value : "old") << c.what;
        EXPECT_EQ(channel.purges, c.purged ? 1 : 0) << c.what;
        EXPECT_TRUE(channel.writes.empty()) << c.what;
    }
}

// ---- frames: the send mode that separates sending from reading -----------------------------

TEST(CdcFrames, SendCommandExSendsAndReadsApart) {
    FakeChannel channel;
    // Every write is answered with the single acknowledgement byte 0x90.
    channel.respond = [](const Frame&) { return Frame{0x90}; };
    CdcProtocol protocol(&channel);
    EXPECT_EQ(protocol.sendCommandEx(7, {}, 1000, 1), 0) << "sent, the answer left for later";
    EXPECT_EQ(channel.calls, "w");
    EXPECT_EQ(protocol.sendCommandEx(7, {}, 1000, 0), 0) << "sent, and the earlier answer read";
    // Mode 1 sends and leaves its answer owed, mode 0 sends and reads one owed answer, and mode -1
    // only reads. After two sends, the second and third calls settle both answers, so a further -1
    // finds none owed.
    EXPECT_EQ(protocol.sendCommandEx(7, {}, 1000, -1), 0) << "the answer still due";
    EXPECT_EQ(channel.calls, "wwrr");
    EXPECT_EQ(protocol.sendCommandEx(7, {}, 1000, -1), result::noAnswer) << "none is due";

    // Anything but an acknowledgement or a frame's start purges the input.
    FakeChannel odd;
    odd.pending = {0x77};
    CdcProtocol oddProtocol(&odd);
    // The stray 0x77 is read once before the purge, and the call reports no answer.
    EXPECT_EQ(oddProtocol.sendCommandEx(2, {}, 1000, -1), result::noAnswer);
    EXPECT_EQ(odd.calls, "rp");
}

// ---- the bootloader's commands ------------------------------------------------------------

struct Rig {
    // Members are built in declaration order. The channel therefore exists before the protocol
    // that points to it, and the protocol, job, descriptor and target exist before the bootloader
    // that takes them.
    FakeChannel channel;
    CdcProtocol protocol{&channel};
    UpdateJob job;
    SharedDescriptor descriptor;
    CdcTargetInfo target;
    CdcBootloader boot{protocol, job, descriptor, target};
    DosemeterFamily family;

    // Without the family the bootloader is begun with none, which the probing and service-mode
    // tests rely on.
    explicit Rig(bool withFamily = false) {
        boot.begin(withFamily ? &family : nullptr, "TARVO Dosemeter");
    }
};

std::unique_ptr<FirmwareImage> imageOf(std::uint32_t bytes) {
    auto image = FirmwareImage::create();
    auto lock = image->lock();
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);
    // Byte i holds i mod 256, starting at address 0x00020000; zero bytes leave the image with no
    // block.
    if (bytes != 0) image->addBlock(0x00020000, data.data(), bytes);
    return image;
}

// Answers each write block with the reply scripted for its number (from 0); an acknowledgement
// for the others.
std::function<Frame(const Frame&)> blockAnswers(std::map<int, Frame> script) {
    // The count is shared, so copies of the returned function number the writes together instead
    // of each starting again from 0.
    auto count = std::make_shared<int>(0);
    return [script, count](const Frame&) {
        const auto it = script.find((*count)++);
        return it == script.end() ? Frame{0x90} : it->second;
    };
}

// A status byte, then the address and the datum, each least significant byte first, wrapped in a
// response frame.
Frame errorReport(std::uint8_t status, std::uint32_t address, std::uint32_t datum) {
    Frame data{status};
    for (int i = 0; i < 4; ++i)
        data.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        data.push_back(static_cast<std::uint8_t>(datum >> (8 * i)));
    return responseFrame(2, data);
}

TEST(CdcProgram, EachBlockGoesOutBeforeTheAnswerToTheOneBeforeIsRead) {
    Rig rig;
    rig.channel.respond = blockAnswers({});
    auto image = imageOf(600); // 236 + 236 + 128 bytes
    EXPECT_EQ(rig.boot.programTarget(image.get()), 0);
    ASSERT_EQ(rig.channel.writes.size(), 3u);
    // Block 1 alone; block 2, then block 1's answer; block 3, then 2's; then 3's.
    EXPECT_EQ(rig.channel.calls, "wwrwrr");
    EXPECT_EQ(rig.job.doneCount.load(), 600u - 2u) << "one less for every block but the first";
    EXPECT_TRUE(rig.channel.pending.empty()) << "every answer read";
}

// With one block or none, exactly the answers due are read: no wait for one that never comes.
TEST(CdcProgram, TheLastFlushReadsExactlyTheAnswersStillDue) {
    // 16 and 236 bytes each fit one block, so one write and one read; 0 bytes send and read
    // nothing and still succeed.
    for (std::uint32_t bytes : {16u, 236u, 0u}) {
        Rig rig;
        rig.channel.respond = blockAnswers({});
        auto image = imageOf(bytes);
        EXPECT_EQ(rig.boot.programTarget(image.get()), 0) << bytes;
        EXPECT_EQ(rig.channel.calls, bytes == 0 ? "" : "wr") << bytes;
    }
    Rig none;
    // Without an image, nothing touches the channel.
    EXPECT_EQ(none.boot.programTarget(nullptr), result::noImage);
    EXPECT_EQ(none.channel.calls, "");
}

TEST(CdcProgram, AnErrorAnswerEndsTheJobAndTheAnswerStillDueIsRead) {
    Rig rig;
    // Block 0 is refused with status 2. Its datum 0x03020100 is the image's first four bytes, 0,
    // 1, 2, 3, read least significant first.
    rig.channel.respond = blockAnswers({{0, errorReport(2, 0x00020000, 0x03020100)}});
    auto image = imageOf(600);
    EXPECT_EQ(rig.boot.programTarget(image.get()), 2);
    // Block 1's error arrives after block 2 went out; block 2's answer is collected, and
    // nothing more is sent.
    EXPECT_EQ(rig.channel.writes.size(), 2u);
    EXPECT_EQ(rig.channel.calls, "wwrrrrr");
    EXPECT_EQ(rig.job.value1.load(), 0x00020000u);
    EXPECT_EQ(rig.job.value2.load(), 0x03020100u);
    EXPECT_TRUE(rig.channel.pending.empty());

    // The last block's refusal is the result too.
    Rig last;
    // The third block starts at 0x00020000 + 472 = 0x000201D8, and its status 1 becomes the
    // result.
    last.channel.respond = blockAnswers({{2, errorReport(1, 0x000201D8, 0)}});
    EXPECT_EQ(last.boot.programTarget(image.get()), 1);
    EXPECT_EQ(last.job.value1.load(), 0x000201D8u);
}

TEST(CdcProgram, ALostAnswerIsNoValidAnswer) {
    // An empty answer for the first, second or third block each ends the job with no answer.
    for (int lost : {0, 1, 2}) {
        Rig rig;
        rig.channel.respond = blockAnswers({{lost, Frame{}}});
        auto image = imageOf(600);
        EXPECT_EQ(rig.boot.programTarget(image.get()), result::noAnswer) << lost;
    }
}

TEST(CdcBootloaderWaits, LongAnswersAreAwaitedForNinetySeconds) {
    Rig rig;
    rig.channel.respond = [](const Frame& f) {
        Frame answer{0x90};
        // Byte 6 of each sent frame chooses the response frame's first argument, with 1 answered
        // as 4, after the 0x90 acknowledgement.
        const Frame tail = responseFrame(f[6] == 1 ? 4 : f[6], {0, 0, 0, 0, 0});
        answer.insert(answer.end(), tail.begin(), tail.end());
        return answer;
    };
    rig.boot.eraseTarget();
    // Index 1 is the second read, the response after the acknowledgement; at() fails the test if
    // that read never happened.
    EXPECT_EQ(rig.channel.readTimeouts.at(1), 90000u) << "the erase's answer";
    rig.channel.readTimeouts.clear();
    rig.boot.blankCheck();
    EXPECT_EQ(rig.channel.readTimeouts.at(1), 90000u);
}

// ---- the running application -------------------------------------------------------------

TEST(CdcApplication, CheckAskingLmrThenTheFamilysProbe) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> answers; // line sent -> answer
        bool withFamily;
        int connected;
        std::string answer;
    };
    const Case cases[] = {
        {"answers LMR", {{"LMR\r\n", "LMR;Dosemeter 3.1\r\n"}}, true, -1, "Dosemeter 3.1"},
        {"answers the probe only",
         {{"LMR\r\n", "E;01\r\n"}, {"*DMI*1000*LMR\r\n", "LMR;Dosemeter 3.1\r\n"}},
         true,
         -1,
         "Dosemeter 3.1"},
        {"no family to probe", {{"LMR\r\n", "E;01\r\n"}}, false, 0, ""},
        {"silent", {}, true, 0, ""},
    };
    for (const Case& c : cases) {
        Rig rig(c.withFamily);
        // Connected starts at 1 so each case shows it replaced: -1 when either line is answered, 0
        // otherwise.
        rig.target.connected = 1;
        // Only the exact lines listed are answered; any other write meets an empty answer.
        rig.channel.respond = [&](const Frame& line) {
            const auto it = c.answers.find(textOf(line));
            return it == c.answers.end() ? Frame{} : bytesOf(it->second);
        };
        EXPECT_EQ(rig.boot.checkApplication(), c.connected != 0) << c.what;
        EXPECT_EQ(rig.target.connected.load(), c.connected) << c.what;
        EXPECT_EQ(rig.boot.applicationAnswer(), c.answer) << c.what;
    }
}

TEST(CdcApplication, StartBootloaderIsTheFamilysServiceMode) {
    Rig none;
    EXPECT_EQ(none.boot.startBootloader(), -1) << "nothing knows how to switch it";
    EXPECT_TRUE(none.channel.writes.empty());

    Rig locked(true);
    locked.channel.respond = [](const Frame& line) {
        const std::string text = textOf(line);
        // Only the family's SDM line is echoed. Every other line gets E;03, which startBootloader
        // reports as result::locked rather than 3.
        return bytesOf(text.starts_with("*DMI*1000*SDM") ? "SDM\r\n" : "E;03\r\n");
    };
    EXPECT_EQ(locked.boot.startBootloader(), result::locked);
    EXPECT_EQ(locked.channel.writes.size(), 2u) << "no update command after the refusal";
}

} // namespace
} // namespace fwup
