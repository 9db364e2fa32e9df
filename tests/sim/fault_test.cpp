/*
 * Checks the simulated instrument's fault plan by running the same request sequence on a plain
 * Device and on one built with a FaultPlan, then comparing the replies byte for byte. Line faults
 * (lost, corrupt, silence) must damage only the reply of their step, and fire once. Error and
 * unplug faults change how a write block is answered. Stops (power cut, hold) halt the instrument
 * as the request of their place arrives. FaultPlan::add and addStop return an empty string on
 * success, so each test asserts that before a Device takes over the plan; the locked and checksum
 * faults are checked against the flash and the checksum answers.
 */
#include "instrument-sim/application.h"
#include "sim/sim_test_support.h"

#include <cctype>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace fwup::sim::test {
namespace {

// A small flash keeps the checksums quick.
constexpr FlashRange smallRegion{0x104000, 0x1000};

// One update as the updater runs it, with three small write blocks; the third one holds
// region 0's last word.
std::vector<Reply> runUpdate(Device& device) {
    // Eleven exchanges, in the order the fault table below indexes them: identify and erase (steps
    // 0–1), three blocks (2–4), a blank check (5), two checksum requests (6–7), finish (8), a read
    // at region 0's last word (9) and start (10).
    std::vector<Reply> replies;
    replies.push_back(device.exchange(0));
    replies.push_back(device.exchange(1));
    replies.push_back(device.exchange(2, join({le32(0x104000), Bytes{1, 2, 3, 4, 5, 6, 7, 8}})));
    replies.push_back(device.exchange(2, join({le32(0x104100), Bytes{9, 10, 11, 12}})));
    // 0x104FF8 + 8 ends at 0x105000, the end of smallRegion, so this block's second word is the
    // last word, 0x104FFC.
    replies.push_back(device.exchange(2, join({le32(0x104FF8), Bytes{0, 0, 0, 0, 0, 0, 0, 0}})));
    replies.push_back(device.exchange(4));
    replies.push_back(device.exchange(5));
    // The second checksum request names its range explicitly: start 0x104000, length 0x1000, which
    // is all of smallRegion.
    replies.push_back(device.exchange(5, join({le32(0x104000), le32(0x1000)})));
    replies.push_back(device.exchange(3));
    replies.push_back(device.exchange(8, join({le32(0x104FFC), Bytes{8}})));
    replies.push_back(device.exchange(7));
    return replies;
}

// How the test rebuilds the expected damaged reply: lost drops the middle byte, corrupt flips that
// byte's lowest bit, and silence leaves no bytes at all.
enum class Effect { lost, corrupt, silence };

struct LineFault {
    const char* fault;
    // Passed to setExpectedBlocks only when nonzero. With 3, "middle" lands on step 3 and "last"
    // on step 4 of runUpdate.
    std::uint32_t expectedBlocks;
    std::size_t step; // in runUpdate
    Effect effect;
};

// Lets gtest print a case as its fault text in test names and failure messages.
void PrintTo(const LineFault& c, std::ostream* os) {
    *os << c.fault;
}

class SimLineFault : public ::testing::TestWithParam<LineFault> {};

TEST_P(SimLineFault, HitsItsRequestOnceAndNothingElse) {
    const LineFault& c = GetParam();
    // Reference run: a Device with an empty plan on the same small region gives the replies of an
    // undamaged update.
    Device plain({}, smallRegion);
    const auto normal = runUpdate(plain);

    FaultPlan plan;
    // add returns an empty string when the text parses; any message ends the case before a Device
    // is built.
    ASSERT_EQ(plan.add(c.fault), "");
    if (c.expectedBlocks) plan.setExpectedBlocks(c.expectedBlocks);
    Device device(std::move(plan), smallRegion);
    const auto faulty = runUpdate(device);

    // Damage may change bytes but never the number of replies, so the two runs line up step by
    // step.
    ASSERT_EQ(faulty.size(), normal.size());
    for (std::size_t i = 0; i < c.step; ++i)
        EXPECT_EQ(faulty[i].bytes, normal[i].bytes) << i;
    Bytes expected = normal[c.step].bytes;
    // An empty normal reply would have no middle byte to damage, and the three effects could not
    // be told apart.
    ASSERT_FALSE(expected.empty());
    // Worked example: a 5-byte reply has middle 2. Lost removes byte 2 and leaves 4 bytes; corrupt
    // turns a 0x90 there into 0x91.
    const auto middle = expected.size() / 2;
    switch (c.effect) {
    case Effect::lost:
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(middle));
        break;
    case Effect::corrupt:
        expected[middle] ^= 0x01;
        break;
    case Effect::silence:
        expected.clear();
        break;
    }
    EXPECT_EQ(faulty[c.step].bytes, expected);
    EXPECT_FALSE(faulty[c.step].blockAck); // no turnaround is measured after a damaged ack
    // The plan holds the single fault added above, and it must report that it fired.
    EXPECT_TRUE(device.session.faults().faults().front().fired);

    // A second update on the same instrument sees no fault: each one fires once.
    const auto again = runUpdate(device);
    // The plain device runs a second time as well, so both second runs start from a flash that
    // already holds one update.
    const auto normalAgain = runUpdate(plain);
    for (std::size_t i = 0; i < again.size(); ++i)
        EXPECT_EQ(again[i].bytes, normalAgain[i].bytes) << i;
}

// Each case gives the fault text, the expected block count (0 leaves it unset), the step it must
// hit and the effect. For example, "silence@2" hits step 3 (the second block) and a bare "lost"
// hits step 2 (the first block).
INSTANTIATE_TEST_SUITE_P(Cases, SimLineFault,
                         ::testing::Values(LineFault{"lost@identify", 0, 0, Effect::lost},
                                           LineFault{"corrupt@erase", 0, 1, Effect::corrupt},
                                           LineFault{"lost", 0, 2, Effect::lost},
                                           LineFault{"corrupt@first", 0, 2, Effect::corrupt},
                                           LineFault{"silence@2", 0, 3, Effect::silence},
                                           LineFault{"corrupt@middle", 3, 3, Effect::corrupt},
                                           LineFault{"lost@middle", 0, 4, Effect::lost},
                                           LineFault{"silence@last", 0, 4, Effect::silence},
                                           LineFault{"lost@last", 3, 4, Effect::lost},
                                           LineFault{"corrupt@blank", 0, 5, Effect::corrupt},
                                           LineFault{"silence@checksum", 0, 6, Effect::silence},
                                           LineFault{"corrupt@finish", 0, 8, Effect::corrupt},
                                           LineFault{"lost@read", 0, 9, Effect::lost},
                                           LineFault{"silence@start", 0, 10, Effect::silence}));

TEST(SimFaults, SilencedBlockIsNotProgrammedButALostAckIsOnlyLostOnTheLine) {
    FaultPlan silence;
    ASSERT_EQ(silence.add("silence@first"), "");
    Device silenced(std::move(silence));
    // Both faults leave writeBlock without a reply, but only silence keeps the block from being
    // programmed.
    EXPECT_TRUE(silenced.writeBlock(0x104000, {1, 2, 3, 4}).empty());
    EXPECT_EQ(silenced.flash.wordAt(0x104000), 0xFFFFFFFFu);

    FaultPlan lost;
    ASSERT_EQ(lost.add("lost@first"), "");
    Device lostAck(std::move(lost));
    EXPECT_TRUE(lostAck.writeBlock(0x104000, {1, 2, 3, 4}).empty());
    // The bytes 1, 2, 3, 4 read back as the little-endian word 0x04030201: the block was
    // programmed even though its ack never arrived.
    EXPECT_EQ(lostAck.flash.wordAt(0x104000), 0x04030201u);
}

TEST(SimFaults, ErrorStatusRefusesTheBlockWithItsAddressAndFirstWord) {
    struct Case {
        const char* fault;
        std::uint8_t status;
    };
    // Without =N the refusal status is 2, and error=11 sets it to 11. The @2 target is the second
    // write block, so the first one is answered normally.
    for (const Case& c : {Case{"error@2", 2}, Case{"error=11@2", 11}}) {
        SCOPED_TRACE(c.fault);
        FaultPlan plan;
        ASSERT_EQ(plan.add(c.fault), "");
        Device device(std::move(plan));
        // A lone 0x90 is the answer a write block gets when nothing goes wrong.
        ASSERT_EQ(device.writeBlock(0x104000, {1, 2, 3, 4}), Bytes{0x90});
        const auto frame = parseResponse(device.writeBlock(0x104004, {5, 6, 7, 8}));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->command, 2);
        // The refusal carries the status, the block's address and its first word; 0x08070605 is
        // bytes 5, 6, 7, 8 read little-endian.
        EXPECT_EQ(frame->data, join({Bytes{c.status}, le32(0x104004), le32(0x08070605)}));
        EXPECT_EQ(device.flash.wordAt(0x104004), 0xFFFFFFFFu);
        EXPECT_EQ(device.writeBlock(0x104004, {5, 6, 7, 8}), Bytes{0x90}); // fired once
    }
}

TEST(SimFaults, UnplugHangsUpInsteadOfAnsweringAndIgnoresEverythingAfter) {
    FaultPlan plan;
    ASSERT_EQ(plan.add("unplug@2"), "");
    Device device(std::move(plan));
    EXPECT_EQ(device.writeBlock(0x104000, {1, 2, 3, 4}), Bytes{0x90});

    // Two requests arrive in one receive call, the faulted write block and a start; the hang-up
    // must swallow the second.
    device.session.receive(
        join({request(2, join({le32(0x104004), Bytes{5, 6, 7, 8}})), request(7)}));
    const auto replies = device.session.takeReplies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].hangUp);
    EXPECT_TRUE(replies[0].bytes.empty());
    EXPECT_TRUE(device.session.hungUp());
    EXPECT_EQ(device.flash.wordAt(0x104004), 0xFFFFFFFFu);

    device.session.receive(request(7));
    EXPECT_TRUE(device.session.takeReplies().empty());
    // The start request after the hang-up is never carried out, so the session never records a
    // start.
    EXPECT_FALSE(device.session.stats().started);
}

// --cut-at and --hold-at stop the instrument as the request of their place comes: nothing of it
// is carried out but half an erase. A power cut hangs up; a hold answers nothing until an
// identify request comes and serves as usual from then on.
struct Stop {
    FaultKind kind;
    // A place as addStop accepts it: erase, block:N, verify or finish.
    const char* where;
    std::size_t step;     // in the sequence below
    std::uint32_t erased; // an address that reads erased afterwards
    std::uint32_t kept;   // one that keeps what it held
};

void PrintTo(const Stop& c, std::ostream* os) {
    *os << FaultPlan::kindName(c.kind) << " " << c.where;
}

class SimStop : public ::testing::TestWithParam<Stop> {};

TEST_P(SimStop, StopsAsTheRequestComesAndCarriesOutNothingButHalfAnErase) {
    const Stop& c = GetParam();
    FaultPlan plan;
    ASSERT_EQ(plan.addStop(c.kind, c.where), "");
    // Three sectors: the old application's code in the first two, its last word in the third.
    Device device(std::move(plan), {0x104000, 0x3000});
    InstalledApplication application;
    // 0x2000 bytes of code fill the first two 0x1000 sectors; the kept address of the erase cases,
    // 0x106FFC, lies in the third.
    application.codeSize = 0x2000;
    ASSERT_EQ(installApplication(device.flash, application), "");
    // Steps 0–6 are identify, erase, two 8-byte blocks (0x11s at 0x104000, 0x22s at 0x104100),
    // checksum, finish and start. A stop's step indexes this list.
    const std::vector<std::pair<std::uint8_t, Bytes>> sequence = {
        {0, {}},
        {1, {}},
        {2, join({le32(0x104000), Bytes(8, 0x11)})},
        {2, join({le32(0x104100), Bytes(8, 0x22)})},
        {5, {}},
        {3, {}},
        {7, {}},
    };
    for (std::size_t i = 0; i < c.step; ++i)
        EXPECT_FALSE(device.ask(sequence[i].first, sequence[i].second).empty()) << i;
    // exchange is used instead of ask so that hangUp and held can be checked.
    const Reply stopped = device.exchange(sequence[c.step].first, sequence[c.step].second);
    EXPECT_TRUE(stopped.bytes.empty());
    EXPECT_EQ(stopped.hangUp, c.kind == FaultKind::powerCut);
    EXPECT_EQ(stopped.held != nullptr, c.kind == FaultKind::hold);
    // Whether the stop came during the erase or after it, the seal reads erased: the erase removes
    // the seal first, and finish is never carried out.
    EXPECT_EQ(device.flash.seal(), 0xFFFFFFFFu);
    // For erase, half of the 4 steps (the seal plus three sectors) ran: the seal and the sector
    // 0x104000–0x104FFF. So 0x104FFF is erased while 0x106FFC in the third sector keeps its data.
    EXPECT_EQ(device.flash.byteAt(c.erased), 0xFF);
    EXPECT_NE(device.flash.byteAt(c.kept), 0xFF);

    // Nothing more is answered (a hold: until an identify request).
    for (std::size_t i = c.step + 1; i < sequence.size(); ++i)
        EXPECT_TRUE(device.ask(sequence[i].first, sequence[i].second).empty()) << i;
    // Identify resumes a held instrument and gets an answer; a power-cut one stays silent.
    EXPECT_EQ(!device.ask(0).empty(), c.kind == FaultKind::hold);
    // After that identify, a hold answers the blank check as usual.
    EXPECT_EQ(device.ask(4).empty(), c.kind == FaultKind::powerCut);
}

// For block:2 the full erase has run, so the second block (0x104100, 0x104107) reads erased while
// the first (0x104000, 0x104007) keeps its 0x11s. Verify and finish stop after both blocks, so
// 0x104FFC beyond them is erased and 0x104100 holds 0x22.
INSTANTIATE_TEST_SUITE_P(
    Places, SimStop,
    ::testing::Values(Stop{FaultKind::powerCut, "erase", 1, 0x104FFF, 0x106FFC},
                      Stop{FaultKind::hold, "erase", 1, 0x104000, 0x106FFC},
                      Stop{FaultKind::powerCut, "block:2", 3, 0x104100, 0x104000},
                      Stop{FaultKind::hold, "block:2", 3, 0x104107, 0x104007},
                      Stop{FaultKind::powerCut, "verify", 4, 0x104FFC, 0x104100},
                      Stop{FaultKind::hold, "finish", 5, 0x104FFC, 0x104100}),
    [](const auto& info) {
        // gtest parameter names allow only letters, digits and underscores, so "block:2" becomes
        // "block_2".
        std::string name =
            std::string(FaultPlan::kindName(info.param.kind)) + "_" + info.param.where;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(SimFaults, StopPlacesAreEraseNumberedBlocksVerifyAndFinish) {
    for (const char* good : {"erase", "block:1", "block:2153", "verify", "finish"}) {
        FaultPlan plan;
        EXPECT_EQ(plan.addStop(FaultKind::powerCut, good), "") << good;
    }
    // Refused: empty text, block 0 (blocks count from 1), a block with no number or a non-numeric
    // one, a bare number, and names such as first, start and seal that addStop does not take.
    for (const char* bad : {"", "block:0", "block:", "block:x", "3", "first", "start", "seal"}) {
        FaultPlan plan;
        EXPECT_NE(plan.addStop(FaultKind::hold, bad), "") << bad;
    }
}

TEST(SimFaults, LockedFlashCannotBeErasedProgrammedOrSealed) {
    FaultPlan plan;
    ASSERT_EQ(plan.add("locked"), "");
    Device device(std::move(plan));
    ASSERT_EQ(installApplication(device.flash, InstalledApplication{}), "");
    const std::uint32_t firstWord = device.flash.wordAt(0x104000);

    // The erase answer is what a blank check finds afterwards: the application is still there.
    const auto erased = device.askAcked(1);
    ASSERT_TRUE(erased);
    EXPECT_EQ(erased->command, 4);
    EXPECT_EQ(erased->data, join({le32(0x104000), le32(firstWord)}));

    // The write is refused with status 2 in the first data byte, and the word stays erased.
    const auto refused = parseResponse(device.writeBlock(0x170000, {1, 2, 3, 4}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->data[0], 2);
    EXPECT_EQ(device.flash.wordAt(0x170000), 0xFFFFFFFFu);

    // A fresh locked device with nothing installed: finish gets the plain 0x90 answer, yet no seal
    // is written.
    FaultPlan lockedOnly;
    ASSERT_EQ(lockedOnly.add("locked"), "");
    Device blankLocked(std::move(lockedOnly));
    EXPECT_EQ(blankLocked.ask(3), Bytes{0x90});
    EXPECT_EQ(blankLocked.flash.seal(), 0xFFFFFFFFu);
}

TEST(SimFaults, ChecksumFaultInvertsEveryChecksumAnswer) {
    FaultPlan plan;
    ASSERT_EQ(plan.add("checksum"), "");
    Device device(std::move(plan));
    Device plain;
    // Three checksum requests, two without a range around one with an explicit range, show that
    // the inversion is not a one-shot fault.
    for (const Bytes& data : {Bytes{}, join({le32(0x104000), le32(0x7BFFC)}), Bytes{}}) {
        const auto good = plain.askAcked(5, data);
        const auto bad = device.askAcked(5, data);
        ASSERT_TRUE(good && bad);
        ASSERT_EQ(bad->data.size(), good->data.size());
        // Bytes 1 and 2 of each answer are the plain device's values with all bits inverted.
        EXPECT_EQ(bad->data[1], good->data[1] ^ 0xFF);
        EXPECT_EQ(bad->data[2], good->data[2] ^ 0xFF);
    }
}

} // namespace
} // namespace fwup::sim::test
