/*
 * Tests the loading of a firmware package from S-record text into a FirmwareImage through a small
 * codec. The text is registered under the resource key ("IMAGE", 402), and the loader decodes it.
 * The codec reads the descriptor, which is then published into PackageState, and the codec writes
 * any accepted -D overrides back into the image. The tests check the published fields and the
 * rewritten bytes. They also check overrideProblem's messages for bad words, the reset of the
 * downgrade flag on each load, and what happens when the package is corrupt, missing, or has no
 * codec.
 */
#include "image/package.h"
#include "platform/resources.h"
#include "support/srecord_text.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fwup {
namespace {

// A stand-in family: the package fields as 16-bit words at 0x100 (version, subversion,
// revision, build, btlMin, btlMax, versionMin, subversionMin), then the 4-byte config.
class WordCodec final : public DescriptorCodec {
public:
    // Eight 16-bit words fill 0x100 to 0x10F, and the config follows at base + 16, from 0x110 to
    // 0x113.
    static constexpr std::uint32_t base = 0x100;

    // When withMinimum is zero, versionMin and subversionMin in d are left as they were, so a
    // caller can keep values that did not come from this image.
    int readImageDescriptor(FirmwareImage& image, ImageDescriptor& d,
                            int withMinimum) const override {
        auto word = [&](int index) {
            std::uint16_t v = 0;
            image.readU16(base + 2 * index, v);
            return v;
        };
        // Each word is taken as signed, so a stored 0xFFFF reads back as -1.
        d.version = static_cast<std::int16_t>(word(0));
        d.subversion = static_cast<std::int16_t>(word(1));
        d.revision = static_cast<std::int16_t>(word(2));
        d.build = static_cast<std::int16_t>(word(3));
        d.btlMin = word(4);
        d.btlMax = word(5);
        if (withMinimum) {
            d.versionMin = word(6);
            d.subversionMin = word(7);
        }
        for (int i = 0; i < 4; ++i) {
            std::uint8_t c = 0;
            image.readU8(base + 16 + i, c);
            d.config[i] = static_cast<char>(c);
        }
        return 0;
    }
    // All eight words are written, including the two minimum words, so the image gets whatever the
    // descriptor currently holds.
    int writeImageDescriptor(FirmwareImage& image, const ImageDescriptor& d) const override {
        const std::uint16_t words[] = {static_cast<std::uint16_t>(d.version),
                                       static_cast<std::uint16_t>(d.subversion),
                                       static_cast<std::uint16_t>(d.revision),
                                       static_cast<std::uint16_t>(d.build),
                                       d.btlMin,
                                       d.btlMax,
                                       d.versionMin,
                                       d.subversionMin};
        for (int i = 0; i < 8; ++i)
            image.writeU16(base + 2 * i, words[i]);
        for (int i = 0; i < 4; ++i)
            image.writeU8(base + 16 + i, static_cast<std::uint8_t>(d.config[i]));
        return 0;
    }
};

// Package 2.1.0 build 7, bootloader 100..200, minimum 1.5, config "CFG1".
std::vector<std::uint8_t> identity() {
    // Each word is listed low byte first, so the first pair reads as version 2 and 100, 0 reads as
    // btlMin 100. The 20 bytes end exactly with the four config characters at base + 16.
    return {2, 0, 1, 0, 0, 0, 7, 0, 100, 0, 200, 0, 1, 0, 5, 0, 'C', 'F', 'G', '1'};
}

struct Fixture {
    ResourceTable resources;
    PackageState state;
    WordCodec codec;

    explicit Fixture(const std::string& text) {
        // The loader looks the package up under this key; the missing-package test clears blobs so
        // that no entry exists.
        resources.blobs[{"IMAGE", 402}] = resources.keep(text);
    }
    std::unique_ptr<FirmwareImage> load(std::vector<std::string> words, bool withCodec = true) {
        // Passing nullptr instead of the codec is how the no-driver case is exercised.
        return loadFirmwarePackage(resources, words, withCodec ? &codec : nullptr, state);
    }
};

std::string goodText() {
    // The 64 filler bytes at 0x0C0 end at 0x0FF, directly before the descriptor record at 0x100.
    std::vector<std::uint8_t> filler(0x40, 0x5A);
    return test::sRecordText({{0x0C0, filler}, {0x100, identity()}});
}

TEST(PackageLoader, PublishesThePackageFieldsAndLeavesTheTargetMinimumAlone) {
    Fixture f(goodText());
    // These values are set before the load to show that the package's versionMin of 1 does not
    // replace the target's 9.
    f.state.currentDescriptor.update([](ImageDescriptor& d) {
        d.versionMin = 9; // the target's, from an earlier identify
        d.targetVersion = 4;
    });
    auto image = f.load({});
    ASSERT_TRUE(image);
    const ImageDescriptor d = f.state.currentDescriptor.get();
    EXPECT_EQ(d.version, 2);
    EXPECT_EQ(d.subversion, 1);
    EXPECT_EQ(d.build, 7);
    EXPECT_EQ(d.btlMin, 100);
    EXPECT_EQ(d.btlMax, 200);
    EXPECT_EQ(std::string(d.config, 4), "CFG1");
    EXPECT_EQ(d.versionMin, 9);
    EXPECT_EQ(d.targetVersion, 4);
    EXPECT_NE(image->changeCount(), 0u) << "no override: the image is not rewritten or committed";
    EXPECT_EQ(image->pendingCount(), 0u);
}

// These are the expected outcomes after loading with the given words; downgrade is the expected
// value of downgradeAllowed.
struct OverrideCase {
    std::vector<std::string> words;
    std::int16_t version, build;
    std::uint16_t btlMax, versionMin;
    const char* config; // 4 bytes
    bool downgrade;
};

class PackageOverrides : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(PackageOverrides, RewriteTheImageAndTheDescriptor) {
    const OverrideCase& c = GetParam();
    Fixture f(goodText());
    auto image = f.load(c.words);
    ASSERT_TRUE(image);
    const ImageDescriptor d = f.state.currentDescriptor.get();
    EXPECT_EQ(d.version, c.version);
    EXPECT_EQ(d.build, c.build);
    EXPECT_EQ(d.btlMax, c.btlMax);
    EXPECT_EQ(std::memcmp(d.config, c.config, 4), 0);
    EXPECT_EQ(f.state.downgradeAllowed.load(), c.downgrade ? 1 : 0);

    // The image that will be programmed carries the same values, committed into its regions.
    EXPECT_EQ(image->pendingCount(), 0u);
    // Only the low byte of each word is compared: base + 0 is version and base + 6 is build (word
    // 3). Base + 12 is versionMin (word 6), and base + 17 is the second config character.
    EXPECT_EQ(image->byteAt(WordCodec::base + 0), static_cast<std::uint8_t>(c.version));
    EXPECT_EQ(image->byteAt(WordCodec::base + 6), static_cast<std::uint8_t>(c.build));
    EXPECT_EQ(image->byteAt(WordCodec::base + 12), static_cast<std::uint8_t>(c.versionMin));
    EXPECT_EQ(image->byteAt(WordCodec::base + 17), static_cast<std::uint8_t>(c.config[1]));
}

// Key names are matched without regard to case, as "-d version=3" shows. A word with a bad value,
// an unknown key or an out-of-range number is skipped, and the package value stays. CONFIG=AB pads
// with zero bytes. The word after -D is always its value, so "-D -DOWNGRADE" does not allow a
// downgrade. A trailing lone -D is ignored.
INSTANTIATE_TEST_SUITE_P(
    Words, PackageOverrides,
    ::testing::Values(
        OverrideCase{{"-D", "VERSION=3", "-D", "BUILD=12"}, 3, 12, 200, 1, "CFG1", false},
        OverrideCase{{"-d", "version=3"}, 3, 7, 200, 1, "CFG1", false},
        OverrideCase{{"-D", "VERSION=3a"}, 2, 7, 200, 1, "CFG1", false},
        OverrideCase{{"-D", "VERSION="}, 2, 7, 200, 1, "CFG1", false},
        OverrideCase{{"-D", "VERSION"}, 2, 7, 200, 1, "CFG1", false},
        OverrideCase{{"-D", "COLOUR=3"}, 2, 7, 200, 1, "CFG1", false},
        OverrideCase{{"-D", "VERSION=70000"}, 2, 7, 200, 1, "CFG1", false}, // out of range
        OverrideCase{{"-D", "BTL_MAX=0", "-D", "VERSION_MIN=3"}, 2, 7, 0, 3, "CFG1", false},
        OverrideCase{{"-D", "CONFIG=AB"}, 2, 7, 200, 1, "AB\0\0", false},
        OverrideCase{{"-D", "CONFIG=LONGER"}, 2, 7, 200, 1, "CFG1", false}, // too long
        OverrideCase{{"-D", "-DOWNGRADE"}, 2, 7, 200, 1, "CFG1", false},
        OverrideCase{{"-downgrade", "-D", "BUILD=1=2"}, 2, 7, 200, 1, "CFG1", true},
        OverrideCase{{"-CANCEL", "-DOWNGRADE", "-D"}, 2, 7, 200, 1, "CFG1", true}));

// The program refuses to start with an override that would write something wrong: the
// message names the word.
TEST(OverrideProblem, MalformedOrOutOfRangeWordsAreRefused) {
    // A row lists the command words and a fragment expected in overrideProblem's message.
    struct Row {
        std::vector<std::string> words;
        const char* problem; // a part of the message; empty: no problem
    };
    // The accepted rows show the ranges. VERSION runs from 0 to 255, and BUILD is signed 16-bit,
    // so 32767 passes and 99999 and -32769 fail. BTL_MIN and BTL_MAX run up to 65535. REVISION may
    // be negative, and CONFIG may be empty.
    const Row rows[] = {
        {{}, ""},
        {{"-D", "VERSION=3", "-d", "build=12", "-D", "REVISION=-3"}, ""},
        {{"-D", "CONFIG=AB", "-D", "CONFIG=", "-DOWNGRADE", "-CANCEL"}, ""},
        {{"-D", "BTL_MIN=65535", "-D", "SUBVERSION_MIN=255", "-D", "BUILD=32767"}, ""},
        {{"-D", "BUILD=99999"}, "BUILD=99999"},
        {{"-D", "BUILD=-32769"}, "BUILD"},
        {{"-D", "VERSION=256"}, "from 0 to 255"},
        {{"-D", "VERSION=-1"}, "VERSION=-1"},
        {{"-D", "BTL_MAX=65536"}, "BTL_MAX"},
        {{"-D", "VERSION=3a"}, "VERSION=3a"},
        {{"-D", "VERSION="}, "VERSION="},
        {{"-D", "VERSION"}, "KEY=VALUE"},
        {{"-D", "=3"}, "KEY=VALUE"},
        {{"-D", "COLOUR=3"}, "unknown key"},
        {{"-D", "CONFIG=LONGER"}, "at most 4"},
        {{"-D", "BUILD=1=2"}, "BUILD=1=2"},
        {{"-D", "VERSION=3", "-D"}, "-D needs"},
    };
    for (const Row& row : rows) {
        const std::string problem = overrideProblem(row.words);
        // Only the first character is tested to tell a row that expects no problem from one that
        // expects a message fragment.
        if (*row.problem == '\0')
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
    }
}

// Two loads on one fixture show that the flag from the first does not carry into the second.
TEST(PackageLoader, DowngradeFlagIsClearedByEveryLoad) {
    Fixture f(goodText());
    ASSERT_TRUE(f.load({"-DOWNGRADE"}));
    EXPECT_EQ(f.state.downgradeAllowed.load(), 1);
    ASSERT_TRUE(f.load({}));
    EXPECT_EQ(f.state.downgradeAllowed.load(), 0);
}

TEST(PackageLoader, NoUsablePackageGivesNoImageAndKeepsTheDescriptor) {
    std::string bad = goodText();
    bad[bad.find("S3") + 5] ^= 1; // one wrong digit: checksum error in the first data record
    // Both a corrupted text and an empty one must fail. The preset version of 42 survives, and the
    // flag drops to 0 despite the -DOWNGRADE word and its preset value of 1.
    for (const std::string& text : {bad, std::string()}) {
        Fixture f(text);
        f.state.currentDescriptor.update([](ImageDescriptor& d) { d.version = 42; });
        f.state.downgradeAllowed = 1;
        EXPECT_FALSE(f.load({"-DOWNGRADE", "-D", "VERSION=3"}));
        EXPECT_EQ(f.state.currentDescriptor.get().version, 42);
        EXPECT_EQ(f.state.downgradeAllowed.load(), 0);
    }
    // Clearing blobs removes the package entry altogether, a separate case from an entry holding
    // empty text.
    Fixture missing("");
    missing.resources.blobs.clear();
    EXPECT_FALSE(missing.load({}));
}

// Without a codec the load still yields an image, but the whole descriptor is reset. That includes
// targetVersion, and the VERSION=3 override is not applied to it.
TEST(PackageLoader, WithoutADriverTheDescriptorIsZeroed) {
    Fixture f(goodText());
    f.state.currentDescriptor.update([](ImageDescriptor& d) { d.targetVersion = 5; });
    ASSERT_TRUE(f.load({"-D", "VERSION=3"}, /*withCodec=*/false));
    const ImageDescriptor d = f.state.currentDescriptor.get();
    EXPECT_EQ(d.targetVersion, 0);
    EXPECT_EQ(d.version, 0);
}

} // namespace
} // namespace fwup
