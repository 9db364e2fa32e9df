// The TARVO meters' families: the identity block of eight numbers in a package image, the
// Multimeter's bootloader offset both ways, and the family query of the identification.
#include "family/meter_family.h"
#include "image/firmware_image.h"
#include "platform/codes.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace fwup {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes numbers(std::initializer_list<std::uint16_t> values) {
    Bytes out;
    for (const std::uint16_t v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return out;
}

// An image holding `block` at the family's address, inside data around it.
std::unique_ptr<FirmwareImage> imageWith(const MeterFamily& family, const Bytes& block) {
    auto image = FirmwareImage::create();
    Bytes data(0x200, 0x5A);
    std::copy(block.begin(), block.end(), data.begin() + (family.blockAddress() - 0x104000));
    auto lock = image->lock();
    image->addBlock(0x104000, data.data(), static_cast<std::uint32_t>(data.size()));
    return image;
}

Bytes blockOf(FirmwareImage& image, const MeterFamily& family) {
    Bytes out(MeterFamily::blockSize);
    EXPECT_EQ(image.readFilled(family.blockAddress(), MeterFamily::blockSize, out.data()), 0);
    return out;
}

TEST(MeterFamily, NamesAndPlaces) {
    EXPECT_TRUE(multimeterFamily().namedBy("tarvo multimeter"));
    EXPECT_FALSE(multimeterFamily().namedBy("TARVO mAs"));
    EXPECT_TRUE(masFamily().namedBy("TARVO mAs 2"));
    EXPECT_EQ(multimeterFamily().blockAddress(), 0x104040u);
    EXPECT_EQ(masFamily().blockAddress(), 0x104100u);
}

// The block holds the bootloader limits less the family's offset: the Multimeter's 100 and 200
// are bootloaders 200 and 300, and they are written back as 100 and 200.
TEST(MeterFamily, IdentityBlockReadsAndWritesBackWithTheOffset) {
    struct Row {
        const MeterFamily& family;
        std::uint16_t btlMin;
        std::uint16_t btlMax;
    };
    for (const Row& row : {Row{multimeterFamily(), 200, 300}, Row{masFamily(), 100, 200}}) {
        const Bytes block = numbers({2, 1, 0xFFFD, 7, 100, 200, 1, 5});
        auto image = imageWith(row.family, block);
        ImageDescriptor d{};
        d.versionMin = 9;
        d.subversionMin = 9;
        EXPECT_EQ(row.family.readImageDescriptor(*image, d, 0), 0);
        EXPECT_EQ(d.version, 2);
        EXPECT_EQ(d.subversion, 1);
        EXPECT_EQ(d.revision, -3); // release candidate 3
        EXPECT_EQ(d.build, 7);
        EXPECT_EQ(d.btlMin, row.btlMin) << row.family.name();
        EXPECT_EQ(d.btlMax, row.btlMax) << row.family.name();
        EXPECT_EQ(d.versionMin, 9) << "untouched without the minimum";
        EXPECT_EQ(row.family.readImageDescriptor(*image, d, 1), 0);
        EXPECT_EQ(d.versionMin, 1);
        EXPECT_EQ(d.subversionMin, 5);

        // Changed and written back: the same eight numbers, the offset taken off again.
        d.build = 8;
        const std::uint32_t changes = image->changeCount();
        EXPECT_EQ(row.family.writeImageDescriptor(*image, d), 0);
        EXPECT_GT(image->changeCount(), changes);
        EXPECT_EQ(blockOf(*image, row.family), numbers({2, 1, 0xFFFD, 8, 100, 200, 1, 5}));
    }
}

// A package without the block states nothing: no versions, no bootloader bounds. Writing puts a
// block there.
TEST(MeterFamily, AnImageWithoutTheBlockGetsOne) {
    auto image = FirmwareImage::create();
    ImageDescriptor d{};
    d.btlMin = 5;
    EXPECT_EQ(multimeterFamily().readImageDescriptor(*image, d, 1), 0);
    EXPECT_EQ(d.btlMin, 0);
    EXPECT_EQ(d.btlMax, 0);
    d.version = 3;
    d.btlMin = 200;
    d.btlMax = 299;
    EXPECT_EQ(multimeterFamily().writeImageDescriptor(*image, d), 0);
    EXPECT_EQ(blockOf(*image, multimeterFamily()), numbers({3, 0, 0, 0, 100, 199, 0, 0}));
}

// The HID conversation as a family sees it: the family query answered as scripted.
class ScriptedOps final : public HidProtocolOps {
public:
    int commandResult = 0;
    int answerResult = 0;
    Bytes answer = Bytes(blockLength, 0);
    std::vector<std::uint8_t> commands;

    int hidSendCommand(std::uint8_t command, std::span<const std::uint8_t>) override {
        commands.push_back(command);
        return commandResult;
    }
    int hidReadAnswer(std::span<std::uint8_t> destination, int wait) override {
        EXPECT_NE(wait, 0) << "the family's answer is awaited with a time-out";
        std::copy(answer.begin(), answer.end(), destination.begin());
        return answerResult;
    }
    int hidSendData(std::span<const std::uint8_t>, std::span<std::uint8_t>) override {
        ADD_FAILURE() << "families send no data";
        return -3;
    }
};

TEST(MeterFamily, IdentificationReadsTheFamilyQueryAndAddsTheOffsetWhateverComes) {
    ScriptedOps ops;
    ops.answer = numbers({1, 9, 0, 3, 0xAAAA, 0xBBBB, 1, 2});
    ops.answer.resize(HidProtocolOps::blockLength, 0);
    ImageDescriptor d{};
    d.bootloaderVersion = 105;
    std::memcpy(d.targetConfig, "CFG", 4);
    EXPECT_EQ(multimeterFamily().identifyTarget(ops, d), 0);
    EXPECT_EQ(ops.commands, (std::vector<std::uint8_t>{0x80}));
    EXPECT_EQ(d.bootloaderVersion, 205);
    EXPECT_EQ(d.targetVersion, 1);
    EXPECT_EQ(d.targetSubversion, 9);
    EXPECT_EQ(d.targetRevision, 0);
    EXPECT_EQ(d.targetBuild, 3);
    EXPECT_EQ(d.versionMin, 1);
    EXPECT_EQ(d.subversionMin, 2);
    EXPECT_STREQ(d.targetConfig, "CFG") << "not the family's to touch";

    d = ImageDescriptor{};
    d.bootloaderVersion = 105;
    EXPECT_EQ(masFamily().identifyTarget(ops, d), 0);
    EXPECT_EQ(d.bootloaderVersion, 105);

    // A query that fails passes its result on; the offset is added all the same.
    for (const auto& [command, answer] :
         {std::pair{-3, 0}, std::pair{-4, 0}, std::pair{2, 0}, std::pair{0, -4}}) {
        ops.commandResult = command;
        ops.answerResult = answer;
        d = ImageDescriptor{};
        d.bootloaderVersion = 105;
        EXPECT_EQ(multimeterFamily().identifyTarget(ops, d), command != 0 ? command : answer);
        EXPECT_EQ(d.bootloaderVersion, 205);
        EXPECT_EQ(d.targetVersion, 0);
    }
}

// Bootloader numbers with the Multimeter's offset saturate instead of wrapping (a wrapped upper
// limit of 0 would be "no upper bound" and let any bootloader through), and what is read is
// written back so that it reads the same again.
TEST(MeterFamily, BootloaderOffsetSaturatesAndRoundTrips) {
    struct Row {
        std::uint16_t storedMin, storedMax; // in the package's block
        std::uint16_t btlMin, btlMax;       // as read
    };
    for (const Row row : {Row{100, 200, 200, 300}, Row{0, 0, 100, 100}, // 0 stays a bound of 100
                          Row{65435, 65435, 65535, 65535}, Row{65500, 65535, 65535, 65535}}) {
        auto image = imageWith(multimeterFamily(),
                               numbers({2, 0, 0, 0, row.storedMin, row.storedMax, 1, 0}));
        ImageDescriptor d{};
        EXPECT_EQ(multimeterFamily().readImageDescriptor(*image, d, 1), 0);
        EXPECT_EQ(d.btlMin, row.btlMin) << row.storedMin;
        EXPECT_EQ(d.btlMax, row.btlMax) << row.storedMax;
        EXPECT_EQ(multimeterFamily().writeImageDescriptor(*image, d), 0);
        EXPECT_EQ(blockOf(*image, multimeterFamily()),
                  numbers({2, 0, 0, 0, row.storedMin, row.storedMax, 1, 0}));
    }
}

// Limits given on the command line that the block cannot hold as they are: the nearest it can
// hold with the same meaning.
TEST(MeterFamily, LimitsBelowTheOffsetKeepTheirMeaning) {
    auto image = imageWith(multimeterFamily(), numbers({2, 0, 0, 0, 100, 200, 1, 0}));
    ImageDescriptor d{};
    EXPECT_EQ(multimeterFamily().readImageDescriptor(*image, d, 1), 0);
    d.btlMin = 50; // no Multimeter bootloader reports less than 100
    d.btlMax = 0;  // no upper bound
    EXPECT_EQ(multimeterFamily().writeImageDescriptor(*image, d), 0);
    EXPECT_EQ(multimeterFamily().readImageDescriptor(*image, d, 1), 0);
    EXPECT_EQ(d.btlMin, 100);
    EXPECT_EQ(d.btlMax, 65535); // above every bootloader there is
}

TEST(MeterFamily, ReportedBootloaderVersionSaturates) {
    ScriptedOps ops;
    ops.answer = numbers({1, 0, 0, 0, 0, 0, 1, 0});
    ops.answer.resize(HidProtocolOps::blockLength, 0);
    ImageDescriptor d{};
    d.bootloaderVersion = 65500;
    EXPECT_EQ(multimeterFamily().identifyTarget(ops, d), 0);
    EXPECT_EQ(d.bootloaderVersion, 65535);
}

// An instrument whose identity block was erased and never written again (an update cut short)
// answers the family query with 0xFF bytes: it holds no firmware, it has no version 65535.
TEST(MeterFamily, AnErasedIdentityBlockMeansNoFirmware) {
    ScriptedOps ops;
    ops.answer = Bytes(HidProtocolOps::blockLength, 0xFF);
    for (const MeterFamily* family : {&multimeterFamily(), &masFamily()}) {
        ImageDescriptor d{};
        d.bootloaderVersion = 105;
        EXPECT_EQ(family->identifyTarget(ops, d), result::noVersionData) << family->name();
    }
    // One field that is not erased is a version like any other.
    ops.answer[2] = 0x00;
    ImageDescriptor d{};
    EXPECT_EQ(masFamily().identifyTarget(ops, d), 0);
    EXPECT_EQ(d.targetSubversion, static_cast<std::int16_t>(0xFF00));
}

} // namespace
} // namespace fwup
