// The HID bootloader protocol against a scripted instrument: status report forms, the values an
// instrument must report before it is updated, identification with the family query, whole
// blocks in data reports of the output payload, erase, verify with the CRC over gaps, finish.
#include "driver/hid_protocol.h"
#include "family/meter_family.h"
#include "image/firmware_image.h"

#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace fwup {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes block(std::initializer_list<std::uint8_t> head) {
    Bytes b(head);
    b.resize(64, 0);
    return b;
}

Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

Bytes ok() {
    return block({'O', 'K', 0});
}

Bytes error(std::uint8_t code, std::uint32_t address = 0, std::uint8_t datum = 0) {
    Bytes b = block({'E', 'R', 'R', 'O', 'R', 0, code});
    const Bytes a = le32(address);
    std::copy(a.begin(), a.end(), b.begin() + 7);
    b[11] = datum;
    return b;
}

// The CRC-32 the bootloader computes, one bit at a time: from 0, no final inversion.
std::uint32_t bitwiseCrc32(const Bytes& bytes) {
    std::uint32_t crc = 0;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// A TARVO meter's bootloader as far as the tests need one: answers each command report with a
// status and, where the command has one, an answer; takes a block's data reports after its
// command. Every answer can be replaced or dropped by the test.
class ScriptedMeter final : public ReportChannel {
public:
    std::uint32_t outputPayload = 64;
    std::uint32_t blockSize = 64;
    std::string name = "TARVO Multimeter";
    std::uint16_t bootloaderVersion = 105;
    std::uint32_t flashStart = 0x104000;
    std::uint32_t flashLength = 0x400;
    Bytes familyAnswer = block({1, 0, 9, 0, 0, 0, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0});
    std::uint32_t checksum = 0;
    Bytes blankAnswer = block({4, 0});
    // The reports that answer a command (by code) or a block's last data report (key 0x100),
    // instead of the usual ones.
    std::map<int, std::vector<Bytes>> replace;
    // Commands whose report is not taken.
    std::vector<std::uint8_t> refuseWrite;

    // What went out: every report's data, and the blocks as base and data.
    std::vector<Bytes> written;
    std::vector<std::pair<std::uint32_t, Bytes>> blocks;
    std::vector<std::uint32_t> readTimeouts; // of every read, in order

    bool writeReport(std::span<const std::uint8_t> payload) override {
        if (payload.size() > outputPayload) return false;
        if (!dataLeft_ &&
            std::find(refuseWrite.begin(), refuseWrite.end(), payload[0]) != refuseWrite.end())
            return false;
        Bytes report(payload.begin(), payload.end());
        report.resize(outputPayload, 0);
        written.push_back(report);
        if (dataLeft_) {
            const std::size_t n = std::min<std::size_t>(dataLeft_, report.size());
            blocks.back().second.insert(blocks.back().second.end(), report.begin(),
                                        report.begin() + n);
            dataLeft_ -= n;
            if (dataLeft_ == 0) answer(0x100, {ok()});
            return true;
        }
        const std::uint8_t command = report[0];
        switch (command) {
        case 0: {
            Bytes info = block({static_cast<std::uint8_t>(bootloaderVersion),
                                static_cast<std::uint8_t>(bootloaderVersion >> 8), 0, 0});
            const Bytes values[] = {le32(flashStart), le32(flashLength), le32(blockSize)};
            for (std::size_t i = 0; i < 3; ++i)
                std::copy(values[i].begin(), values[i].end(), info.begin() + 4 + 4 * i);
            std::copy(name.begin(), name.end(), info.begin() + 16);
            answer(command, {ok(), info});
            break;
        }
        case 1:
        case 4:
            answer(command, {ok(), blankAnswer});
            break;
        case 2:
            blocks.push_back({report[1] | report[2] << 8 | report[3] << 16 |
                                  static_cast<std::uint32_t>(report[4]) << 24,
                              {}});
            dataLeft_ = report[5] | report[6] << 8 | report[7] << 16 | report[8] << 24;
            answer(command, {ok()});
            break;
        case 5:
            answer(command, {ok(), le32(checksum)});
            break;
        case 0x80:
            answer(command, {ok(), familyAnswer});
            break;
        default:
            answer(command, {ok()});
        }
        return true;
    }
    std::size_t discardInput() override {
        const std::size_t bytes = ready_.size() * 64;
        ready_.clear();
        return bytes;
    }
    // Reports that come after their reader gave up.
    void arriveLate(const std::vector<Bytes>& reports) {
        ready_.insert(ready_.end(), reports.begin(), reports.end());
    }
    bool readReport(std::span<std::uint8_t> destination, std::uint32_t timeoutMs) override {
        readTimeouts.push_back(timeoutMs);
        if (ready_.empty()) return false;
        Bytes report = ready_.front();
        ready_.pop_front();
        report.resize(64, 0);
        std::copy_n(report.begin(), destination.size(), destination.begin());
        return true;
    }

    // The command reports that went out, by code.
    std::vector<std::uint8_t> commands() const {
        std::vector<std::uint8_t> out;
        std::size_t skip = 0;
        for (const Bytes& r : written) {
            if (skip) {
                --skip;
                continue;
            }
            out.push_back(r[0]);
            if (r[0] == 2) skip = (r[5] | r[6] << 8) / outputPayload;
        }
        return out;
    }

private:
    void answer(int key, std::vector<Bytes> usual) {
        // A block whose command was not accepted takes no data.
        if (key == 2 && replace.count(2) && (replace.at(2).empty() || replace.at(2)[0] != ok()))
            dataLeft_ = 0;
        for (const Bytes& r : replace.count(key) ? replace.at(key) : usual)
            ready_.push_back(r);
    }

    std::size_t dataLeft_ = 0;
    std::deque<Bytes> ready_;
};

// The protocol and its procedures over a scripted meter, as the HID driver wires them.
struct Rig {
    explicit Rig(const HidFamily* family = &multimeterFamily(),
                 std::string familyName = "TARVO Multimeter") {
        target.inputPayload = 64;
        target.outputPayload = 64;
        boot.begin(family, std::move(familyName),
                   [this](const std::string& reason) { unusable.push_back(reason); });
    }
    // The meter's report sizes as the device table gave them.
    void payloads(std::uint16_t input, std::uint16_t output) {
        target.inputPayload = input;
        target.outputPayload = output;
        meter.outputPayload = output;
    }

    ScriptedMeter meter;
    HidTargetState target;
    UpdateJob job;
    SharedDescriptor descriptor;
    HidReports reports{meter, target};
    HidBootloader boot{reports, target, job, descriptor};
    std::vector<std::string> unusable;
};

std::unique_ptr<FirmwareImage>
imageOf(std::initializer_list<std::pair<std::uint32_t, Bytes>> runs) {
    auto image = FirmwareImage::create();
    auto lock = image->lock();
    for (const auto& [address, bytes] : runs)
        image->addBlock(address, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return image;
}

Bytes counting(std::size_t n, std::uint8_t first = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

// ---- status reports and the values an instrument must report ------------------------------

TEST(HidStatus, FormsOfTheStatusReport) {
    struct Row {
        const char* name;
        Bytes status;
        int result;
    };
    Bytes okWithTail = ok();
    okWithTail[3] = 'X';
    okWithTail[63] = 0xFF;
    const Row rows[] = {
        {"OK", ok(), 0},
        {"OK, whatever follows", okWithTail, 0},
        {"ERROR 4", error(4), 4},
        {"ERROR 255", error(255), 255},
        {"ERROR with code 0 is no success", error(0), -4},
        {"OK without its NUL", block({'O', 'K', 'X'}), -4},
        {"ok in lower case", block({'o', 'k', 0}), -4},
        {"ERROR without its NUL", block({'E', 'R', 'R', 'O', 'R', 'X', 4}), -4},
        {"ERRO", block({'E', 'R', 'R', 'O', 0, 0, 4}), -4},
        {"all zeros", block({}), -4},
    };
    for (const Row& row : rows)
        EXPECT_EQ(hidStatusResult(row.status), row.result) << row.name;
}

TEST(HidLimits, ValuesAnInstrumentMustReport) {
    EXPECT_FALSE(reportLengthProblem(64, 64));
    EXPECT_FALSE(reportLengthProblem(64, 128));
    EXPECT_TRUE(reportLengthProblem(63, 64));
    EXPECT_TRUE(reportLengthProblem(65, 64));
    EXPECT_TRUE(reportLengthProblem(64, 63));

    struct Row {
        std::uint32_t start, length, blockSize, payload;
        bool usable;
    };
    const Row rows[] = {
        {0x104000, 0x3C000, 256, 64, true},   // the Multimeter
        {0x104000, 0x1C000, 128, 128, true},  // the mAs
        {0x104000, 0x1000000, 64, 64, true},  // 16 MiB
        {0x104000, 0x1000001, 64, 64, false}, // the CRC's buffer would be too large
        {0x104000, 0, 64, 64, false},
        {0xFFFFF000, 0x1000, 64, 64, true}, // ends at the top of the address space
        {0xFFFFF000, 0x1001, 64, 64, false},
        {0x104000, 0x1000, 260, 64, false}, // more than a block holds
        {0x104000, 0x1000, 0, 64, false},
        {0x104000, 0x1000, 96, 64, false},  // not a whole number of data reports
        {0x104000, 0x1000, 64, 128, false}, // shorter than one data report
        {0x104000, 0x1000, 6, 6, false},    // not whole words
    };
    for (const Row& r : rows)
        EXPECT_EQ(!flashLayoutProblem(r.start, r.length, r.blockSize, r.payload), r.usable)
            << std::hex << r.start << " " << r.length << " " << std::dec << r.blockSize << "/"
            << r.payload;
}

// ---- identification --------------------------------------------------------------------------

TEST(HidIdentify, AMultimeterIsIdentifiedWithItsVersionsAndFlash) {
    Rig rig;
    rig.meter.flashLength = 0x3C000;
    rig.meter.blockSize = 256;
    EXPECT_TRUE(rig.boot.hidIdentifyTarget());
    const auto id = rig.descriptor.identification();
    EXPECT_TRUE(id.identified);
    EXPECT_STREQ(id.descriptor.targetName, "TARVO Multimeter");
    EXPECT_EQ(id.descriptor.bootloaderVersion, 205) << "105 and the family's offset";
    EXPECT_EQ(id.descriptor.targetVersion, 1);
    EXPECT_EQ(id.descriptor.targetSubversion, 9);
    EXPECT_EQ(id.descriptor.targetBuild, 3);
    EXPECT_EQ(id.descriptor.versionMin, 1);
    EXPECT_EQ(rig.target.identified.load(), 1);
    EXPECT_EQ(rig.target.flashLength, 0x3C000u);
    EXPECT_EQ(rig.target.blockSize, 256u);
    EXPECT_EQ(rig.meter.commands(), (std::vector<std::uint8_t>{0, 0x80}));
    EXPECT_TRUE(rig.unusable.empty());
}

// Whatever keeps the versions from being read, or the instrument from being the family's, fails
// the identification: a refusal must never rest on versions that were not read.
TEST(HidIdentify, FailuresLeaveNothingIdentified) {
    struct Row {
        const char* name;
        std::function<void(ScriptedMeter&)> change;
        std::vector<std::uint8_t> commands;
    };
    const Row rows[] = {
        {"no status to identify", [](ScriptedMeter& m) { m.replace[0] = {}; }, {0}},
        {"identify refused", [](ScriptedMeter& m) { m.replace[0] = {error(1)}; }, {0}},
        {"no identify answer", [](ScriptedMeter& m) { m.replace[0] = {ok()}; }, {0}},
        {"another family's name", [](ScriptedMeter& m) { m.name = "TARVO mAs"; }, {0}},
        {"family query not written", [](ScriptedMeter& m) { m.refuseWrite = {0x80}; }, {0}},
        {"family query lost", [](ScriptedMeter& m) { m.replace[0x80] = {}; }, {0, 0x80}},
        {"family answer lost", [](ScriptedMeter& m) { m.replace[0x80] = {ok()}; }, {0, 0x80}},
        {"family query refused", [](ScriptedMeter& m) { m.replace[0x80] = {error(2)}; }, {0, 0x80}},
        // A status sent twice: the second "OK" in place of the answer would read as minimum 0.0.
        {"status in place of the family answer",
         [](ScriptedMeter& m) {
             m.replace[0x80] = {ok(), ok()};
         },
         {0, 0x80}},
        {"error status in place of the identify answer",
         [](ScriptedMeter& m) {
             m.replace[0] = {ok(), error(3)};
         },
         {0}},
    };
    for (const Row& row : rows) {
        Rig rig;
        // Identified before: the failure must take that back.
        ASSERT_TRUE(rig.boot.hidIdentifyTarget()) << row.name;
        rig.meter.written.clear();
        row.change(rig.meter);
        EXPECT_FALSE(rig.boot.hidIdentifyTarget()) << row.name;
        const auto id = rig.descriptor.identification();
        EXPECT_FALSE(id.identified) << row.name;
        EXPECT_EQ(id.descriptor.targetName[0], 0) << row.name;
        EXPECT_EQ(id.descriptor.bootloaderVersion, 0) << row.name;
        EXPECT_EQ(id.descriptor.versionMin, 0) << row.name;
        EXPECT_EQ(rig.target.identified.load(), 0) << row.name;
        EXPECT_EQ(rig.meter.commands(), row.commands) << row.name;
    }
}

// A status and an answer that come after their reader gave up are not taken for the answers to
// the next request: the identification after them reads its own.
TEST(HidIdentify, ReportsThatComeLateAreNotTakenForTheNextAnswers) {
    Rig rig;
    rig.meter.replace[0] = {};
    EXPECT_FALSE(rig.boot.hidIdentifyTarget());
    rig.meter.replace.erase(0);
    rig.meter.arriveLate({ok(), block({0x69, 0x00, 0, 0, 0, 0x40, 0x10, 0, 0, 0x04})});
    EXPECT_TRUE(rig.boot.hidIdentifyTarget());
    const auto d = rig.descriptor.get();
    EXPECT_EQ(d.bootloaderVersion, 205);
    EXPECT_EQ(d.targetVersion, 1);
    EXPECT_EQ(rig.target.flashLength, 0x400u);
}

// Values that cannot be worked with safely are refused with a message; with report lengths that
// would not fit an answer, nothing is even sent.
TEST(HidIdentify, UnusableValuesAreRefusedWithAMessage) {
    Rig shortInput;
    shortInput.payloads(32, 64);
    EXPECT_FALSE(shortInput.boot.hidIdentifyTarget());
    EXPECT_TRUE(shortInput.meter.written.empty());
    ASSERT_EQ(shortInput.unusable.size(), 1u);
    EXPECT_NE(shortInput.unusable[0].find("input reports carry 32 bytes"), std::string::npos);

    Rig bigBlock;
    bigBlock.meter.blockSize = 512;
    EXPECT_FALSE(bigBlock.boot.hidIdentifyTarget());
    ASSERT_EQ(bigBlock.unusable.size(), 1u);
    EXPECT_NE(bigBlock.unusable[0].find("block size of 512 bytes"), std::string::npos);
    EXPECT_EQ(bigBlock.target.blockSize, 0u) << "not taken from a refused answer";
    EXPECT_FALSE(bigBlock.descriptor.identification().identified);
}

// A bootloader that answers while its family query keeps failing is said once, at the third
// such identification in a row; an identification that ends otherwise starts the count again.
TEST(HidIdentify, ABootloaderWhoseFirmwareCannotBeReadIsSaidAtTheThirdPass) {
    Rig rig;
    std::vector<std::pair<std::string, int>> said;
    rig.boot.onUnreadableFirmware(
        [&](std::string_view name, int result) { said.emplace_back(std::string(name), result); });
    const auto pass = [&](std::vector<Bytes> family) {
        rig.meter.replace[0x80] = std::move(family);
        rig.boot.hidIdentifyTarget();
    };
    pass({error(2)});
    pass({error(2)});
    rig.meter.replace[0] = {}; // the bootloader itself does not answer
    rig.boot.hidIdentifyTarget();
    rig.meter.replace.erase(0);
    pass({error(2)});
    pass({error(2)});
    EXPECT_TRUE(said.empty());
    pass({error(2)});
    pass({error(2)});
    EXPECT_EQ(said, (std::vector<std::pair<std::string, int>>{{"TARVO Multimeter", 2}}));
}

// An instrument interrupted before its identity block was written again answers the family
// query with erased fields: it holds no firmware (nothing to protect), not version 65535.
TEST(HidIdentify, AnErasedIdentityBlockIsAnInstrumentWithoutFirmware) {
    Rig rig;
    rig.meter.familyAnswer = Bytes(64, 0xFF);
    EXPECT_TRUE(rig.boot.hidIdentifyTarget());
    EXPECT_TRUE(rig.boot.hidIdentifyTarget());
    const auto id = rig.descriptor.identification();
    EXPECT_TRUE(id.identified);
    EXPECT_TRUE(id.confirmed) << "read the same on two passes";
    EXPECT_EQ(id.firmware, TargetFirmware::none);
    EXPECT_EQ(id.descriptor.versionMin, 0);
    EXPECT_EQ(id.descriptor.targetVersion, 0);
    EXPECT_EQ(id.descriptor.bootloaderVersion, 205);
}

TEST(HidIdentify, WithoutAFamilyTheNameDecidesAndNoVersionsAreRead) {
    Rig rig(nullptr, "TARVO");
    EXPECT_TRUE(rig.boot.hidIdentifyTarget());
    EXPECT_EQ(rig.meter.commands(), (std::vector<std::uint8_t>{0}));
    const auto d = rig.descriptor.get();
    EXPECT_EQ(d.bootloaderVersion, 105);
    EXPECT_EQ(d.targetVersion, 0);
    // Nobody read its version: it is unknown, which no minimum of 0.0 may stand for.
    EXPECT_EQ(rig.descriptor.identification().firmware, TargetFirmware::unknown);
}

// ---- programming: whole blocks in data reports -------------------------------------------------

// Identified with the given write block and report sizes.
void identifyWith(Rig& rig, std::uint32_t blockSize, std::uint16_t outputPayload) {
    rig.payloads(64, outputPayload);
    rig.meter.blockSize = blockSize;
    rig.meter.flashLength = 0x3C000;
    ASSERT_TRUE(rig.boot.hidIdentifyTarget());
    rig.meter.written.clear();
}

TEST(HidProgram, TwoBytesInTheMiddleOfAWordMakeOneWholeBlock) {
    Rig rig;
    identifyWith(rig, 64, 64);
    auto image = imageOf({{0x104001, {0xA1, 0xA2}}});
    EXPECT_EQ(rig.boot.hidProgramTarget(image.get()), 0);
    // Command 2 with address and size, one data report, one status.
    ASSERT_EQ(rig.meter.written.size(), 2u);
    EXPECT_EQ(Bytes(rig.meter.written[0].begin(), rig.meter.written[0].begin() + 9),
              (Bytes{2, 0x00, 0x40, 0x10, 0x00, 64, 0, 0, 0}));
    Bytes expected(64, 0xFF);
    expected[1] = 0xA1;
    expected[2] = 0xA2;
    ASSERT_EQ(rig.meter.blocks.size(), 1u);
    EXPECT_EQ(rig.meter.blocks[0].first, 0x104000u);
    EXPECT_EQ(rig.meter.blocks[0].second, expected);
    EXPECT_EQ(rig.job.doneCount.load(), 4u) << "up to the word of the last byte";
}

// A Multimeter's block of 256 bytes goes out in four data reports; gaps and the end of the
// image are filled with 0xFF; the device is opened and closed around every block.
TEST(HidProgram, BlocksAreWholeAndGapsAndTheEndAreFilled) {
    struct Shape {
        std::uint32_t blockSize;
        std::uint16_t payload;
    };
    for (const Shape shape : {Shape{256, 64}, Shape{128, 128}}) {
        Rig rig;
        identifyWith(rig, shape.blockSize, shape.payload);
        const Bytes first = counting(300, 1);
        const Bytes second = counting(10, 0x80);
        auto image = imageOf({{0x104000, first}, {0x104400, second}});
        EXPECT_EQ(rig.boot.hidProgramTarget(image.get()), 0);

        // What the blocks say, as the flash would hold it, against the image with 0xFF around.
        std::map<std::uint32_t, std::uint8_t> sent;
        for (const auto& [base, data] : rig.meter.blocks) {
            EXPECT_EQ(base % shape.blockSize, 0u);
            EXPECT_EQ(data.size(), shape.blockSize);
            for (std::size_t i = 0; i < data.size(); ++i)
                sent[base + static_cast<std::uint32_t>(i)] = data[i];
        }
        for (std::uint32_t a = 0x104000; a < 0x104400 + shape.blockSize; ++a) {
            const std::uint32_t at = a - 0x104000;
            const int expected = at < first.size()                    ? first[at]
                                 : a >= 0x104400 && a < 0x104400 + 10 ? second[a - 0x104400]
                                                                      : 0xFF;
            if (sent.count(a) == 0) {
                EXPECT_EQ(expected, 0xFF) << std::hex << a << " not sent";
            } else {
                EXPECT_EQ(sent[a], expected) << std::hex << a;
            }
        }
        const std::size_t blocks = rig.meter.blocks.size();
        EXPECT_EQ(blocks, 300 / shape.blockSize + 2);
        const std::size_t reportsPerBlock = shape.blockSize / shape.payload;
        EXPECT_EQ(rig.meter.written.size(), blocks * (1 + reportsPerBlock));
        EXPECT_EQ(rig.job.totalCount.load(), 310u);
    }
}

TEST(HidProgram, RefusalsEndTheJobWithTheirResult) {
    struct Row {
        const char* name;
        int key; // the command (2) or the end of the block's data (0x100)
        std::vector<Bytes> reports;
        int result;
    };
    const Row rows[] = {
        {"locked", 2, {error(1)}, result::locked},
        {"invalid length", 2, {error(3)}, 3},
        {"no status to the command", 2, {}, result::noAnswer},
        {"error at an address", 0x100, {error(5, 0x104010, 0x12)}, 5},
        {"status after the data lost", 0x100, {}, result::noAnswer},
        {"malformed status after the data", 0x100, {block({'O', 'J', 0})}, result::noAnswer},
    };
    for (const Row& row : rows) {
        Rig rig;
        identifyWith(rig, 64, 64);
        rig.meter.replace[row.key] = row.reports;
        auto image = imageOf({{0x104000, counting(200)}});
        EXPECT_EQ(rig.boot.hidProgramTarget(image.get()), row.result) << row.name;
        EXPECT_EQ(rig.meter.blocks.size(), 1u) << row.name << ": the first block ends it";
        if (row.result == 5) {
            EXPECT_EQ(rig.job.value1.load(), 0x104010u);
            EXPECT_EQ(rig.job.value2.load(), 0x12u);
        }
    }
    Rig rig;
    identifyWith(rig, 64, 64);
    EXPECT_EQ(rig.boot.hidProgramTarget(nullptr), result::noImage);
    EXPECT_TRUE(rig.meter.written.empty());
}

// ---- the trace

// What a trace was told: transfers as their trace lines, notes as "-- <what>".
class RecordingTrace final : public ProtocolTrace {
public:
    std::vector<std::string> lines;
    void transfer(Direction direction, std::span<const std::uint8_t> bytes,
                  std::string_view what) override {
        lines.push_back(traceLine(direction, bytes, what));
    }
    void note(std::string_view what) override { lines.push_back("-- " + std::string(what)); }

    bool has(std::string_view start, std::string_view end) const {
        for (const std::string& line : lines)
            if (line.starts_with(start) && line.ends_with(end)) return true;
        return false;
    }
};

TEST(HidTrace, EveryReportIsOneLineWithWhatItIs) {
    Rig rig;
    RecordingTrace trace;
    rig.reports.setTrace(&trace);
    ASSERT_TRUE(rig.boot.hidIdentifyTarget());
    EXPECT_TRUE(trace.has("tx 00 00", "identify (cmd 0)"));
    EXPECT_TRUE(trace.has("rx 4F 4B 00", "status OK"));
    EXPECT_TRUE(trace.has("rx 69 00", "identify answer"));
    EXPECT_TRUE(trace.has("tx 80 00", "family query (cmd 128)"));
    EXPECT_TRUE(trace.has("rx 01 00 09 00", "family answer"));

    trace.lines.clear();
    rig.meter.replace[0x100] = {error(5, 0x104010, 0x12)};
    auto image = imageOf({{0x104000, counting(4)}});
    EXPECT_EQ(rig.boot.hidProgramTarget(image.get()), 5);
    EXPECT_TRUE(trace.has("tx 02 00 40 10 00 40", "write block (cmd 2) at 0x104000, 64 bytes"));
    EXPECT_TRUE(trace.has("tx 00 01 02 03 FF", "data report 1 of 1"));
    EXPECT_TRUE(trace.has("rx 45 52 52 4F 52 00 05", "status ERROR 5 at 0x104010, datum 0x12"));

    trace.lines.clear();
    rig.meter.replace[4] = {};
    rig.meter.arriveLate({ok()});
    EXPECT_EQ(rig.boot.hidBlankCheck(), result::noAnswer);
    EXPECT_EQ(trace.lines,
              (std::vector<std::string>{
                  "-- dropped 64 bytes that came late",
                  traceLine(ProtocolTrace::Direction::tx, block({4}), "blank check (cmd 4)"),
                  "-- time-out waiting for the status of blank check"}));
}

// ---- erase, verify, finish
// -----------------------------------------------------------------------

TEST(HidErase, AnswersAndRefusals) {
    struct Row {
        const char* name;
        std::vector<Bytes> reports;
        int result;
    };
    Bytes notBlank = block({4, 1});
    const Bytes where = le32(0x104000);
    std::copy(where.begin(), where.end(), notBlank.begin() + 2);
    notBlank[6] = 0x12;
    const Row rows[] = {
        {"blank", {ok(), block({4, 0})}, 0},
        {"locked", {error(1)}, result::locked},
        {"invalid command", {error(2)}, 2},
        {"not blank", {ok(), notBlank}, result::notBlank},
        {"not a blank-check answer", {ok(), block({5, 0})}, result::noAnswer},
        {"no answer", {ok()}, result::noAnswer},
    };
    for (const Row& row : rows) {
        Rig rig;
        rig.descriptor.update([](ImageDescriptor& d) { d.targetChecksum = 7; });
        rig.job.doneCount = 99;
        rig.meter.replace[1] = row.reports;
        EXPECT_EQ(rig.boot.hidEraseTarget(), row.result) << row.name;
        EXPECT_EQ(rig.descriptor.get().targetChecksum, 0u) << row.name;
        if (row.result == result::notBlank) {
            EXPECT_EQ(rig.job.value1.load(), 0x104000u);
            EXPECT_EQ(rig.job.value2.load(), 0x12u);
        }
        if (row.result == 0) {
            EXPECT_EQ(rig.job.doneCount.load(), 0u);
        }
    }
    // A blank check is no erase: a code 1 stays what it is.
    Rig rig;
    rig.meter.replace[4] = {error(1)};
    EXPECT_EQ(rig.boot.hidBlankCheck(), 1);
}

// An erase answer that never comes is awaited 90 s, not for ever; then nothing more goes to the
// instrument (no start of its application on a half-erased flash) until it answers an identify.
TEST(HidErase, ALostAnswerEndsTheWaitAndSilencesTheInstrumentUntilIdentified) {
    Rig rig;
    ASSERT_TRUE(rig.boot.hidIdentifyTarget());
    rig.meter.replace[1] = {ok()};
    EXPECT_EQ(rig.boot.hidEraseTarget(), result::noAnswer);
    EXPECT_EQ(rig.meter.readTimeouts.back(), 90000u);
    rig.meter.written.clear();
    auto image = imageOf({{0x104000, counting(64)}});
    EXPECT_EQ(rig.boot.hidStartApplication(), result::noAnswer);
    EXPECT_EQ(rig.boot.hidProgramTarget(image.get()), result::noAnswer);
    EXPECT_EQ(rig.boot.hidFinishTarget(), result::noAnswer);
    EXPECT_TRUE(rig.meter.written.empty()) << "nothing was sent";
    ASSERT_TRUE(rig.boot.hidIdentifyTarget());
    EXPECT_EQ(rig.boot.hidStartApplication(), 0);
    EXPECT_EQ(rig.meter.commands(), (std::vector<std::uint8_t>{0, 0x80, 7}));
}

// The image's CRC runs over the whole flash, 0xFF where the image has no data: across a gap, and
// for an image without any data in the flash.
TEST(HidVerify, TheImageCrcCoversTheFlashWithGapsAsErased) {
    const Bytes a = counting(100, 3);
    const Bytes b = counting(50, 0x90);
    auto withGap = imageOf({{0x104010, a}, {0x104200, b}, {0x200000, {1, 2, 3}}});
    auto empty = imageOf({});
    auto outside = imageOf({{0x200000, {1, 2, 3}}});
    Bytes flash(0x400, 0xFF);
    std::copy(a.begin(), a.end(), flash.begin() + 0x10);
    std::copy(b.begin(), b.end(), flash.begin() + 0x200);
    const std::uint32_t expected = bitwiseCrc32(flash);
    const std::uint32_t erased = bitwiseCrc32(Bytes(0x400, 0xFF));

    struct Row {
        const char* name;
        FirmwareImage* image;
        std::uint32_t fileChecksum;
    };
    for (const Row& row : {Row{"gap", withGap.get(), expected}, Row{"empty", empty.get(), erased},
                           Row{"data outside the flash", outside.get(), erased}}) {
        Rig rig;
        ASSERT_TRUE(rig.boot.hidIdentifyTarget());
        rig.meter.checksum = row.fileChecksum;
        EXPECT_EQ(rig.boot.hidVerifyTarget(row.image), 0) << row.name;
        const ImageDescriptor d = rig.descriptor.get();
        EXPECT_EQ(d.fileChecksum, row.fileChecksum) << row.name;
        EXPECT_EQ(d.targetChecksum, row.fileChecksum) << row.name;

        rig.meter.checksum = row.fileChecksum ^ 1;
        EXPECT_EQ(rig.boot.hidVerifyTarget(row.image), result::checksumMismatch) << row.name;
        EXPECT_EQ(rig.job.value2.load(), row.fileChecksum ^ 1) << row.name;
    }
    Rig rig;
    ASSERT_TRUE(rig.boot.hidIdentifyTarget());
    EXPECT_EQ(rig.boot.hidVerifyTarget(nullptr), result::noImage);
    rig.meter.replace[5] = {ok()};
    EXPECT_EQ(rig.boot.hidVerifyTarget(withGap.get()), result::noAnswer) << "no checksum answer";
}

TEST(HidFinish, CompletesTheProgressOrIsRefused) {
    Rig rig;
    rig.job.totalCount = 500;
    EXPECT_EQ(rig.boot.hidFinishTarget(), 0);
    EXPECT_EQ(rig.job.doneCount.load(), 500u);
    for (const auto& [code, result] : {std::pair{1, result::locked}, std::pair{3, 3}}) {
        rig.meter.replace[3] = {error(static_cast<std::uint8_t>(code))};
        EXPECT_EQ(rig.boot.hidFinishTarget(), result);
    }
    rig.meter.replace[7] = {error(2)};
    EXPECT_EQ(rig.boot.hidStartApplication(), 2) << "only erase, finish and a block mean locked";
}

} // namespace
} // namespace fwup
