// The simulated TARVO meters' HID bootloader, written from the report layouts: identify, erase,
// whole blocks in data reports, the CRC-32, finish and the family query; faults; the options of
// "instrument-sim hid"; the summary.
#include "instrument-sim/crc32.h"
#include "instrument-sim/hid_options.h"
#include "instrument-sim/hid_session.h"
#include "instrument-sim/meter_model.h"
#include "instrument-sim/summary.h"
#include "sim/sim_test_support.h"

#include <gtest/gtest.h>
#include <string>

namespace fwup::sim::test {
namespace {

// Pads with zeros, or trims, to the given size. Replies are compared whole, so every expectation
// is brought to 64 bytes.
Bytes padded(Bytes head, std::size_t size = 64) {
    head.resize(size, 0);
    return head;
}

const Bytes okStatus = padded({'O', 'K', 0});

// An error status: "ERROR", a zero, the code, the address little-endian and one datum byte, padded
// to 64.
Bytes errorStatus(std::uint8_t code, std::uint32_t address = 0, std::uint8_t datum = 0) {
    return padded(join({{'E', 'R', 'R', 'O', 'R', 0, code}, le32(address), {datum}}));
}

// A meter on its own flash, asked one output report at a time.
struct Meter {
    // model is declared before flash and session, so both are initialized from it. The session
    // works on this Meter's own flash, with the model's name, bootloader version, block size,
    // identity block address and output report length.
    explicit Meter(const char* product = "multimeter", FaultPlan faults = {})
        : model(*findMeterModel(product)), flash(model.flash),
          session(flash,
                  {std::string(model.name), model.bootloaderVersion, model.blockSize,
                   model.identityBlockAddress},
                  model.outputReportLength, std::move(faults)) {}

    // One report: report id 0, then the data, zeros up to the output report's length.
    std::vector<HidReply> send(const Bytes& data) {
        Bytes report{0};
        report.insert(report.end(), data.begin(), data.end());
        // The session ignores reports of any other length (see the bad-report test), so every
        // report is padded to the full length.
        report.resize(model.outputReportLength, 0);
        session.receive(report);
        return session.takeReplies();
    }
    std::vector<Bytes> reports(const Bytes& data) {
        std::vector<Bytes> out;
        for (const HidReply& reply : send(data))
            out.push_back(reply.report);
        return out;
    }
    // A write block: the command, then its data in reports of the output payload; what the
    // device said to each.
    std::vector<Bytes> writeBlock(std::uint32_t address, const Bytes& data) {
        // The header report: command 2, then the block's address and its size, both little-endian.
        std::vector<Bytes> out = reports(join({{2}, le32(address), le32(data.size())}));
        // Each data report carries one byte less than the output length, because the report id
        // takes the first byte.
        const std::size_t payload = model.outputReportLength - 1;
        for (std::size_t at = 0; at < data.size(); at += payload) {
            const auto more = reports(Bytes(data.begin() + at, data.begin() + at + payload));
            out.insert(out.end(), more.begin(), more.end());
        }
        return out;
    }

    MeterModel model;
    FlashModel flash;
    HidSession session;
};

// Byte i is first + i modulo 256, so long blocks wrap through all byte values.
Bytes counting(std::size_t n, std::uint8_t first = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

TEST(SimCrc32, TheTestVector) {
    EXPECT_EQ(crc32(Bytes{'a', 'b', 'c'}), 0xCA6598D0u);
}

TEST(SimHid, IdentifyAnswersWithVersionFlashBlockSizeAndName) {
    for (const char* product : {"multimeter", "mas"}) {
        Meter meter(product);
        const auto replies = meter.reports({0});
        ASSERT_EQ(replies.size(), 2u) << product;
        EXPECT_EQ(replies[0], okStatus);
        const Bytes& info = replies[1];
        // Info layout: the bootloader version as a little-endian 16-bit value at 0, flash start at
        // 4, flash length at 8, block size at 12, and a zero-terminated name from 16.
        EXPECT_EQ(info[0] | info[1] << 8, meter.model.bootloaderVersion);
        EXPECT_EQ(readLe32(info, 4), 0x104000u);
        EXPECT_EQ(readLe32(info, 8), meter.model.flash.length);
        EXPECT_EQ(readLe32(info, 12), meter.model.blockSize);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&info[16])), meter.model.name);
    }
}

// A whole update as the updater runs it: erase, blocks, checksum, finish; the family query reads
// the identity block as it stands: erased, then as written.
TEST(SimHid, AnUpdateLeavesTheBlocksTheChecksumAndTheMark) {
    for (const char* product : {"multimeter", "mas"}) {
        Meter meter(product);
        ASSERT_EQ(installMeterApplication(meter.flash, meter.model, {}), "");
        const auto before = meter.reports({0x80});
        ASSERT_EQ(before.size(), 2u);
        EXPECT_EQ(Bytes(before[1].begin(), before[1].begin() + 8), (Bytes{1, 0, 9, 0, 0, 0, 3, 0}))
            << "the installed 1.9.0.3";

        // The erase answers OK and then a second report.
        EXPECT_EQ(meter.reports({1}), (std::vector<Bytes>{okStatus, padded({4, 0})}));
        // After the erase, the family query reads all 0xFF because the identity block is erased.
        EXPECT_EQ(meter.reports({0x80})[1], Bytes(64, 0xFF)) << "erased";
        const std::uint32_t size = meter.model.blockSize;
        const Bytes first = counting(size, 1);
        Bytes identity = counting(size, 0x40);
        // The identity address's offset within its block. The numbers go there, and identityBase
        // is the block's start, so the write stays block-aligned.
        const std::uint32_t blockOffset = meter.model.identityBlockAddress % size;
        const Bytes numbers{2, 0, 1, 0, 0, 0, 7, 0, 100, 0, 199, 0, 1, 0, 0, 0};
        std::copy(numbers.begin(), numbers.end(), identity.begin() + blockOffset);
        const std::uint32_t identityBase = meter.model.identityBlockAddress - blockOffset;
        // Each block gets two OK statuses: one for its header and one once its data is in.
        EXPECT_EQ(meter.writeBlock(identityBase, identity),
                  (std::vector<Bytes>{okStatus, okStatus}));
        EXPECT_EQ(meter.writeBlock(0x110000, first), (std::vector<Bytes>{okStatus, okStatus}));
        EXPECT_EQ(meter.session.stats().blocksProgrammed, 2u);
        const Bytes written = meter.reports({0x80})[1];
        EXPECT_EQ(Bytes(written.begin(), written.begin() + 16), numbers);

        // The checksum covers the whole flash from 0x104000: an erased image with the two blocks
        // copied to their offsets.
        Bytes flash(meter.model.flash.length, 0xFF);
        std::copy(identity.begin(), identity.end(), flash.begin() + (identityBase - 0x104000));
        std::copy(first.begin(), first.end(), flash.begin() + (0x110000 - 0x104000));
        const auto checksum = meter.reports({5});
        ASSERT_EQ(checksum.size(), 2u);
        EXPECT_EQ(readLe32(checksum[1], 0), crc32(flash));

        // Finish seals, start records the start, and the summary's result word becomes updated.
        EXPECT_EQ(meter.reports({3}), (std::vector<Bytes>{okStatus}));
        EXPECT_TRUE(meter.session.sealed());
        EXPECT_EQ(meter.reports({7}), (std::vector<Bytes>{okStatus}));
        EXPECT_TRUE(meter.session.stats().started);
        EXPECT_EQ(resultWord(factsOf(meter.session)), "updated");
    }
}

TEST(SimHid, WriteBlocksOutsideTheRulesAreRefused) {
    Meter meter;
    struct Row {
        const char* name;
        std::uint32_t address;
        std::uint32_t size;
        std::uint8_t code;
    };
    // A 64-byte block is refused with code 3, and an unaligned or out-of-flash address with code
    // 2. Each refusal answers the header, before any data is sent.
    for (const Row& row : {Row{"short block", 0x104000, 64, 3}, Row{"unaligned", 0x104002, 256, 2},
                           Row{"outside the flash", 0x140000, 256, 2}}) {
        const auto replies = meter.reports(join({{2}, le32(row.address), le32(row.size)}));
        EXPECT_EQ(replies, (std::vector<Bytes>{errorStatus(row.code)})) << row.name;
    }
    // Programming that would need a bit back to 1 is an error at that word, with the datum's
    // low byte.
    Bytes first(256, 0xFF);
    // With byte 8 programmed to 0x00, the second write's 0x01 there needs bit 0 back to 1: code 5,
    // word 0x104008, datum byte 0x01.
    first[8] = 0x00;
    ASSERT_EQ(meter.writeBlock(0x104000, first).back(), okStatus);
    Bytes again(256, 0xFF);
    again[8] = 0x01;
    EXPECT_EQ(meter.writeBlock(0x104000, again).back(), errorStatus(5, 0x104008, 0x01));
    // Four refusals: the three headers and the bit conflict.
    EXPECT_EQ(meter.session.stats().blocksRefused, 4u);
}

TEST(SimHid, ReportsWithoutReportIdZeroOrOfAnotherLengthAreIgnored) {
    Meter meter;
    // The first report has id 1; the second has id 0 but only 64 bytes, not the 65 of the first.
    // Neither is answered, and both count as bad frames.
    meter.session.receive(padded({1, 0}, 65));
    meter.session.receive(padded({0, 0}, 64));
    EXPECT_TRUE(meter.session.takeReplies().empty());
    EXPECT_EQ(meter.session.stats().badFrames, 2u);
}

// Each fault hits its request once (locked and checksum: always) and leaves everything else as
// it would be.
TEST(SimHid, Faults) {
    // Builds a plan from one fault text, flagging a parse failure without stopping the test.
    const auto planOf = [](const char* fault) {
        FaultPlan plan;
        EXPECT_EQ(plan.add(fault), "") << fault;
        return plan;
    };
    {
        Meter meter("multimeter", planOf("locked"));
        ASSERT_EQ(installMeterApplication(meter.flash, meter.model, {}), "");
        // Locked: erase, finish and a write header are each refused with code 1, and the installed
        // application stays sealed because nothing was erased.
        EXPECT_EQ(meter.reports({1}), (std::vector<Bytes>{errorStatus(1)}));
        EXPECT_TRUE(meter.session.sealed()) << "nothing erased";
        EXPECT_EQ(meter.reports({3}), (std::vector<Bytes>{errorStatus(1)}));
        EXPECT_EQ(meter.reports(join({{2}, le32(0x104000), le32(256)})),
                  (std::vector<Bytes>{errorStatus(1)}));
    }
    {
        Meter meter("multimeter", planOf("error@2"));
        const Bytes data = counting(256, 0x21);
        EXPECT_EQ(meter.writeBlock(0x104000, data).back(), okStatus);
        // error@2 refuses the second block after its data, with code 5, the block's address and
        // its first byte 0x21, and does not program it.
        EXPECT_EQ(meter.writeBlock(0x104100, data).back(), errorStatus(5, 0x104100, 0x21));
        EXPECT_EQ(meter.flash.byteAt(0x104100), 0xFF) << "not programmed";
        EXPECT_EQ(meter.writeBlock(0x104100, data).back(), okStatus) << "fires once";
    }
    {
        Meter meter("multimeter", planOf("lost@write"));
        const auto replies = meter.writeBlock(0x104000, counting(256));
        // Only one status comes back where a normal write gets two, yet the block still counts as
        // programmed.
        EXPECT_EQ(replies, (std::vector<Bytes>{okStatus})) << "the status after the data";
        EXPECT_EQ(meter.session.stats().blocksProgrammed, 1u);
    }
    {
        Meter meter("multimeter", planOf("corrupt@family"));
        const auto replies = meter.reports({0x80});
        ASSERT_EQ(replies.size(), 2u);
        // The corrupted status differs from OK, while its second byte still reads 'K'.
        EXPECT_NE(replies[0], okStatus);
        EXPECT_EQ(replies[0][1], 'K');
    }
    {
        Meter meter("multimeter", planOf("checksum"));
        Bytes erased(meter.model.flash.length, 0xFF);
        // The checksum fault inverts every bit of the erased flash's CRC-32.
        EXPECT_EQ(readLe32(meter.reports({5})[1], 0), ~crc32(erased));
    }
    {
        Meter meter("multimeter", planOf("unplug@3"));
        EXPECT_EQ(meter.writeBlock(0x104000, counting(256)).back(), okStatus);
        EXPECT_EQ(meter.writeBlock(0x104100, counting(256)).back(), okStatus);
        // The third write header meets the unplug: one reply flagged unplug, after which the
        // session is hung up.
        const auto replies = meter.send(join({{2}, le32(0x104200), le32(256)}));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_TRUE(replies[0].unplug);
        EXPECT_TRUE(meter.session.hungUp());
        EXPECT_TRUE(meter.send({0}).empty()) << "nothing after";
        EXPECT_EQ(resultWord(factsOf(meter.session)), "unplugged");
    }
}

// --cut-at and --hold-at: the request of their place is not carried out, but for half an erase
// (the mark of a complete application first); a power cut unplugs, a hold answers nothing until
// an identify request.
TEST(SimHid, StopsAsTheRequestOfItsPlaceComes) {
    struct Row {
        FaultKind kind;
        const char* where;
    };
    for (const Row& row : {Row{FaultKind::powerCut, "erase"}, Row{FaultKind::hold, "erase"},
                           Row{FaultKind::powerCut, "block:2"}, Row{FaultKind::hold, "block:2"}}) {
        SCOPED_TRACE(std::string(FaultPlan::kindName(row.kind)) + " " + row.where);
        FaultPlan plan;
        ASSERT_EQ(plan.addStop(row.kind, row.where), "");
        Meter meter("multimeter", std::move(plan));
        ASSERT_EQ(installMeterApplication(meter.flash, meter.model, {}), "");
        // One byte in the last sector tells a half erase, which stops before that sector, from a
        // full one.
        ASSERT_FALSE(meter.flash.program(0x13F000, Bytes{0x12})) << "in the last sector";
        const bool atErase = std::string(row.where) == "erase";
        if (!atErase) {
            // For block:2, the full erase and the first block run first, so the stop meets the
            // second block.
            ASSERT_EQ(meter.reports({1}).size(), 2u);
            ASSERT_EQ(meter.writeBlock(0x104000, counting(256)).back(), okStatus);
        }
        const auto stopped =
            meter.send(atErase ? Bytes{1} : join({{2}, le32(0x104100), le32(256)}));
        ASSERT_EQ(stopped.size(), 1u);
        EXPECT_EQ(stopped[0].unplug, row.kind == FaultKind::powerCut);
        EXPECT_EQ(stopped[0].held != nullptr, row.kind == FaultKind::hold);
        EXPECT_FALSE(meter.session.sealed());
        // The stopped request left nothing behind: either the erase reached 0x104000 but not
        // 0x13F000, or the second block was never programmed after a full erase.
        EXPECT_EQ(meter.flash.byteAt(atErase ? 0x104000 : 0x104100), 0xFF);
        EXPECT_EQ(meter.flash.byteAt(0x13F000), atErase ? 0x12 : 0xFF);

        // A checksum request gets no answer in any case.
        EXPECT_TRUE(meter.send({5}).empty());
        // Identify wakes a hold, which answers with status and info (two reports), but not a power
        // cut.
        EXPECT_EQ(meter.send({0}).size(), row.kind == FaultKind::hold ? 2u : 0u);
    }
}

TEST(SimHidOptions, DefaultsAndOverrides) {
    HidSimOptions defaults;
    // Empty arguments give one Multimeter instrument with bootloader version 105, application
    // build 3 and decoys on.
    ASSERT_EQ(parseHidOptions({}, defaults), "");
    ASSERT_EQ(defaults.instruments.size(), 1u);
    const MeterModel multimeter = meterModelOf(defaults.instruments[0]);
    EXPECT_EQ(multimeter.name, "TARVO Multimeter");
    EXPECT_EQ(multimeter.productId, 0x0B01);
    EXPECT_EQ(multimeter.bootloaderVersion, 105);
    EXPECT_EQ(defaults.instruments[0].application.version.build, 3);
    EXPECT_TRUE(defaults.decoys);

    HidSimOptions options;
    // --product mas selects that model, with product id 0x0C01 and 129-byte output reports, while
    // --name and --btl-version override its name and version.
    const std::vector<std::string_view> args{
        "--product",     "mas",           "--name=TARVO Multimeter",
        "--btl-version", "0x150",         "--pace",
        "--no-decoys",   "--min-version", "3.0",
        "--fault",       "error=4@last",  "--blocks",
        "640",           "--summary",     "/tmp/s"};
    ASSERT_EQ(parseHidOptions(args, options), "");
    ASSERT_EQ(options.instruments.size(), 1u);
    const HidInstrumentOptions& instrument = options.instruments[0];
    const MeterModel mas = meterModelOf(instrument);
    EXPECT_EQ(mas.name, "TARVO Multimeter");
    EXPECT_EQ(mas.productId, 0x0C01);
    EXPECT_EQ(mas.bootloaderVersion, 0x150);
    EXPECT_EQ(mas.outputReportLength, 129u);
    EXPECT_TRUE(options.pace);
    EXPECT_FALSE(options.decoys);
    EXPECT_EQ(instrument.application.minVersion, 3);
    ASSERT_EQ(instrument.faults.faults().size(), 1u);
    EXPECT_EQ(instrument.faults.faults()[0].status, 4);
    EXPECT_EQ(instrument.summaryPath, "/tmp/s");

    // Each row is refused: a product with no HID model, a version above 0xFFFF, a value given to
    // the flag --pace, --name without a value, an option the hid command does not take, and an
    // error fault aimed at erase.
    for (const std::vector<std::string_view>& bad :
         {std::vector<std::string_view>{"--product", "dosemeter"},
          {"--btl-version", "65536"},
          {"--pace=1"},
          {"--name"},
          {"--link", "/tmp/x"},
          {"--fault", "error@erase"}}) {
        HidSimOptions o;
        EXPECT_NE(parseHidOptions(bad, o), "") << bad[0];
    }
}

} // namespace
} // namespace fwup::sim::test
