/*
 * Tests the family that identifies an instrument through ProtocolOps memory reads and edits its
 * identity block in firmware package images. FakeBootloader holds a 512 KiB erased flash from
 * 0x100000. It answers command-8 reads with an echo frame that one armed fault can corrupt at a
 * chosen request index, answers command-2 writes as scripted, and records every request and every
 * readResponseRest call. Identification must read the seal at the end of region 0 first and then
 * the block in four chunks. It must leave every preset target field unchanged whenever it fails or
 * the layout is unknown. The descriptor tests write package fields as fixed-width texts into the
 * block and read them back, and the finish tests check that the seal word goes out once more with
 * command 2.
 */
#include "family/swiftprobe_family.h"
#include "image/firmware_image.h"
#include "platform/codes.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace fwup {
namespace {

// Region 0 as the fake reports it; it ends at 0x17FFFC, where the marker lies.
constexpr std::uint32_t regionStart = 0x104000;
constexpr std::uint32_t regionLength = 0x7BFFC; // last word 0x17FFF8, marker at 0x17FFFC
// The last word of region 0. Identification reads 8 bytes from here: this word and the marker just
// after the region.
constexpr std::uint32_t sealAddress = 0x17FFF8;
constexpr std::uint32_t block = SwiftprobeFamily::blockAddress;

// Little-endian byte order, as used by the addresses and words the bootloader exchanges.
std::vector<std::uint8_t> le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// The bootloader side of the RS conversation: answers memory reads (command 8) from a 512 KiB
// flash, answers write blocks (command 2) as scripted, and records every request.
class FakeBootloader final : public ProtocolOps {
public:
    // Index 0 of flash is this address; reads outside the vector are answered with 0xFF.
    static constexpr std::uint32_t flashBase = 0x100000;

    // Each fault affects only the request whose index equals faultAt. It either replaces the
    // answer with a send result, corrupts the echoed address, count or status, drops the last
    // byte, or makes readResponseRest fail.
    enum class Fault {
        none,
        sendResult,
        wrongAddress,
        wrongCount,
        badStatus,
        shortAnswer,
        restFails
    };

    struct Request {
        std::uint8_t command;
        std::vector<std::uint8_t> data;
        unsigned timeoutMs;
    };
    struct RestCall {
        std::uint8_t command;
        unsigned timeoutMs;
        int startConsumed;
    };

    // Starts fully erased; tests write only the fields they need.
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(512 * 1024, 0xFF);
    std::vector<Request> requests;
    std::vector<RestCall> restCalls;

    // Applied to the request with this index (0: the seal read).
    Fault fault = Fault::none;
    // Counts every request, seal read included: 0 is the seal and 1 to 4 are the block chunks.
    std::size_t faultAt = 0;
    // The result sendCommand returns at faultAt under Fault::sendResult.
    int faultSendResult = 0;

    // How a write block is answered: sendCommand's result and, for -10, the answer frame's data.
    int writeResult = 0;
    // Body handed out when a write is answered with -10; its first byte is the status that
    // finishHook returns.
    std::vector<std::uint8_t> writeAnswer;

    void put(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
        std::copy(bytes.begin(), bytes.end(), flash.begin() + (address - flashBase));
    }
    // A NUL-padded text in its 16-byte field.
    void putText(std::uint32_t address, const std::string& text) {
        std::vector<std::uint8_t> field(16, 0);
        // A 16-character text fills the field with no NUL, and a longer text is cut to 16.
        std::memcpy(field.data(), text.data(), std::min<std::size_t>(text.size(), 16));
        put(address, field);
    }
    void seal() {
        // A non-erased word before the marker. An all-0xFF word here counts as no seal.
        put(sealAddress, {0x01, 0x02, 0x03, 0x04});
        put(sealAddress + 4, {0x21, 0x43, 0x65, 0x87});
    }

    int sendCommand(std::uint8_t command, std::span<const std::uint8_t> data,
                    unsigned timeoutMs) override {
        const std::size_t index = requests.size();
        requests.push_back({command, {data.begin(), data.end()}, timeoutMs});
        answer_.clear();
        // Evaluated before the command is checked, so restFails also hits the body of a write
        // answer; DeviceAnswers relies on this with faultAt 0.
        restFails_ = fault == Fault::restFails && index == faultAt;
        // Writes skip the read faults and get the scripted result and body.
        if (command == 2) {
            answer_ = writeAnswer;
            return writeResult;
        }
        if (command != 8 || data.size() != 5) return -4;
        if (fault == Fault::sendResult && index == faultAt) return faultSendResult;

        std::uint32_t address = data[0] | (data[1] << 8) | (data[2] << 16) | (data[3] << 24);
        const std::uint8_t count = data[4];
        answer_.push_back(0);
        for (std::uint8_t b : le32(address))
            answer_.push_back(b);
        answer_.push_back(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t at = address + i - flashBase;
            answer_.push_back(at < flash.size() ? flash[at] : 0xFF);
        }
        // The frame is built correctly first and then corrupted. For example, wrongAddress flips
        // 0x04 in the echo's second byte, so the echo is 0x400 off.
        if (index == faultAt) {
            if (fault == Fault::wrongAddress) answer_[1] ^= 0x04;
            if (fault == Fault::wrongCount) answer_[5] = static_cast<std::uint8_t>(count - 1);
            if (fault == Fault::badStatus) answer_[0] = 0x05;
            if (fault == Fault::shortAnswer) answer_.pop_back();
        }
        // -10 says that an answer frame has begun and its rest must be taken with
        // readResponseRest.
        return -10;
    }

    int readResponse(std::uint8_t, std::span<std::uint8_t>, std::size_t*, unsigned) override {
        ADD_FAILURE() << "the family reads only answers that sendCommand has begun";
        return -4;
    }

    // The call is recorded even when it then fails, so tests can check each continuation's
    // command, time-out and startConsumed.
    int readResponseRest(std::uint8_t command, std::span<std::uint8_t> dst, std::size_t* length,
                         unsigned timeoutMs, int startConsumed) override {
        restCalls.push_back({command, timeoutMs, startConsumed});
        if (restFails_) return -4;
        std::copy_n(answer_.begin(), std::min(answer_.size(), dst.size()), dst.begin());
        if (length) *length = answer_.size();
        return 0;
    }

private:
    std::vector<std::uint8_t> answer_;
    bool restFails_ = false;
};

// Only region 0 is set; the seal is its last word.
struct Target {
    TargetInfo info;
    Target() {
        info.regionStart[0] = regionStart;
        info.regionLength[0] = regionLength;
    }
};

// Target fields preset so that "left unchanged" and "set" can be told apart.
ImageDescriptor presetDescriptor(const char* name = "SWIFTPROBE") {
    ImageDescriptor d{};
    // The driver pads the name with NULs; a 32-character name has none.
    std::memcpy(d.targetName, name, std::min(std::strlen(name), sizeof d.targetName));
    // 77 is what remains when no bootloader version can be parsed from the name.
    d.bootloaderVersion = 77;
    // Distinct values, so each target field can be seen to be set or left alone.
    d.targetVersion = 11;
    d.targetSubversion = 12;
    d.targetRevision = 13;
    d.targetBuild = 14;
    d.versionMin = 9;
    d.subversionMin = 9;
    std::memcpy(d.targetConfig, "zzzz", 4);
    return d;
}

// All offsets are from the block: maker text at 0x40, family name at 0x80, link tag at 0xB0,
// config at 0x110, version text at 0x120 and minimum-version text at 0x1B0.
void currentLayout(FakeBootloader& fake, const std::string& version = "V002.000.000-371") {
    fake.putText(block + 0x040, "LMR-Hallborn");
    fake.putText(block + 0x080, "SWIFTPROBE");
    fake.putText(block + 0x0B0, "LAN-PID 1");
    fake.put(block + 0x110, {'A', 'B', 0, 0});
    fake.putText(block + 0x120, version);
    // "V001.005" gives minimum 1.5: versionMin 1 and subversionMin 5.
    fake.putText(block + 0x1B0, "V001.005");
}

struct Identified {
    std::int16_t version, subversion, revision, build;
    std::uint16_t versionMin, subversionMin;
    std::array<char, 4> config;
};

struct LayoutCase {
    const char* name;
    std::function<void(FakeBootloader&)> setup;
    int result;
    Identified expected;
};

TEST(SwiftprobeIdentify, ReadsEachLayout) {
    // The preset values, which every failing case must leave in place.
    const Identified unchanged{11, 12, 13, 14, 9, 9, {'z', 'z', 'z', 'z'}};
    const LayoutCase cases[] = {
        {"current",
         [](FakeBootloader& f) { currentLayout(f); },
         0,
         {2, 0, 0, 371, 1, 5, {'A', 'B', 0, 0}}},
        {"com",
         [](FakeBootloader& f) {
             f.putText(block + 0x040, "LMR-Hallborn");
             f.putText(block + 0x080, "SWIFTPROBE");
             // The link tag "COM2" selects a layout with config at 0x100, version text at 0x110
             // and no minimum, so versionMin and subversionMin become 0.
             f.putText(block + 0x0B0, "COM2");
             f.put(block + 0x100, {'X', 'Y', '1', '2'});
             f.putText(block + 0x110, "V001.002.003-004");
             f.putText(block + 0x1B0, "V005.006"); // not part of this layout
         },
         0,
         {1, 2, 3, 4, 0, 0, {'X', 'Y', '1', '2'}}},
        {"oldest",
         [](FakeBootloader& f) {
             // The oldest layout has the family name at 0x20, the maker at 0xE8 and four 32-bit
             // version words at 0x38.
             f.putText(block + 0x020, "SWIFTPROBE");
             f.putText(block + 0x0E8, "LMR-Hallborn");
             std::vector<std::uint8_t> words;
             // Only the low 16 bits of each word count: 0x00050003 gives 3 and 0xABCDFFFF gives
             // revision -1.
             for (std::uint32_t w : {0x00050003u, 7u, 0xABCDFFFFu, 12u})
                 for (std::uint8_t b : le32(w))
                     words.push_back(b);
             f.put(block + 0x038, words);
         },
         0,
         {3, 7, -1, 12, 0, 0, {0, 0, 0, 0}}},
        {"oldest layout of another family",
         [](FakeBootloader& f) {
             // The name must equal the family's name exactly. A longer one makes the version
             // unknown, not absent.
             f.putText(block + 0x020, "SWIFTPROBE2");
             f.putText(block + 0x0E8, "LMR-Hallborn");
         },
         result::versionUnknown, unchanged},
        {"unknown link tag",
         [](FakeBootloader& f) {
             currentLayout(f);
             // A tag that matches neither layout leaves the layout, and so the version, unknown.
             f.putText(block + 0x0B0, "USB");
         },
         result::versionUnknown, unchanged},
        {"maker text longer than the name",
         [](FakeBootloader& f) {
             currentLayout(f);
             // The maker text must match in full; one character more fails.
             f.putText(block + 0x040, "LMR-HallbornX");
         },
         result::versionUnknown, unchanged},
        {"family name filling its field without NUL",
         [](FakeBootloader& f) {
             currentLayout(f);
             // Without a NUL inside its 16-byte field, the name does not match, even though it
             // begins with the family's name.
             f.putText(block + 0x080, "SWIFTPROBESWIFTP");
         },
         result::versionUnknown, unchanged},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBootloader fake;
        fake.seal();
        c.setup(fake);
        Target target;
        ImageDescriptor d = presetDescriptor();
        // Failing cases return versionUnknown and still must not touch the descriptor, which the
        // field checks below confirm.
        EXPECT_EQ(SwiftprobeFamily().identifyTarget(fake, d, target.info), c.result);
        const Identified got{
            d.targetVersion,
            d.targetSubversion,
            d.targetRevision,
            d.targetBuild,
            d.versionMin,
            d.subversionMin,
            {d.targetConfig[0], d.targetConfig[1], d.targetConfig[2], d.targetConfig[3]}};
        EXPECT_EQ(got.version, c.expected.version);
        EXPECT_EQ(got.subversion, c.expected.subversion);
        EXPECT_EQ(got.revision, c.expected.revision);
        EXPECT_EQ(got.build, c.expected.build);
        EXPECT_EQ(got.versionMin, c.expected.versionMin);
        EXPECT_EQ(got.subversionMin, c.expected.subversionMin);
        EXPECT_EQ(got.config, c.expected.config);
    }
}

TEST(SwiftprobeIdentify, ReadsSealThenBlockInFourChunks) {
    FakeBootloader fake;
    fake.seal();
    currentLayout(fake);
    Target target;
    ImageDescriptor d = presetDescriptor();
    ASSERT_EQ(SwiftprobeFamily().identifyTarget(fake, d, target.info), 0);

    struct Expected {
        std::uint32_t address;
        std::uint8_t count;
    };
    const Expected expected[] = {
        {sealAddress, 8}, {0x104040, 120}, {0x1040B8, 120}, {0x104130, 120}, {0x1041A8, 88}};
    ASSERT_EQ(fake.requests.size(), std::size(expected));
    ASSERT_EQ(fake.restCalls.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        std::vector<std::uint8_t> data = le32(expected[i].address);
        data.push_back(expected[i].count);
        EXPECT_EQ(fake.requests[i].command, 8);
        EXPECT_EQ(fake.requests[i].data, data);
        // Each request waits 100 ms for the start of an answer, and each continuation waits 1000
        // ms.
        EXPECT_EQ(fake.requests[i].timeoutMs, 100u);
        EXPECT_EQ(fake.restCalls[i].command, 8);
        EXPECT_EQ(fake.restCalls[i].timeoutMs, 1000u);
        // A non-zero startConsumed tells readResponseRest that sendCommand already took the start
        // of the frame.
        EXPECT_NE(fake.restCalls[i].startConsumed, 0);
    }
}

// The version text rule, checked against the C library's own sscanf on the same 16 characters.
void referenceVersionRule(const char* text, short (&n)[4]) {
    // Each number has a width of 3, and %hd skips leading blanks. The RC form is tried only when
    // the dotted form stops after two numbers.
    int found = std::sscanf(text, "V%03hd.%03hd.%03hd-%03hd", &n[0], &n[1], &n[2], &n[3]);
    if (found == 2) {
        found = std::sscanf(text, "V%03hd.%03hdRC%02hd-%03hd", &n[0], &n[1], &n[2], &n[3]);
        // A revision found in the RC form is stored negated, even when no build follows.
        if (found >= 3) n[2] = static_cast<short>(-n[2]);
    }
}

TEST(SwiftprobeIdentify, VersionTextRule) {
    struct Case {
        std::string field; // the 16-byte field's text (NUL-padded when shorter)
        std::array<std::int16_t, 4> expected;
    };
    const Case cases[] = {
        {"V002.001RC03-045", {2, 1, -3, 45}},
        {"V002.000.000-371", {2, 0, 0, 371}},
        {"V002.000.-01-371", {2, 0, -1, 371}},
        {"release", {11, 12, 13, 14}},
        {"", {11, 12, 13, 14}},
        {"V003", {3, 12, 13, 14}},
        {"V002.001", {2, 1, 13, 14}},
        {"V002.001RC03", {2, 1, -3, 14}},
        {"V-001.002.003-4", {0, 12, 13, 14}}, // the width counts the sign: "-00"
        {"V1234.5.6-7", {123, 12, 13, 14}},
        {"V 1. 2. 3- 4", {1, 2, 3, 4}},
        {"V1.2.3-         ", {1, 2, 3, 14}}, // fills the field; the next field begins with 9
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        short reference[4] = {11, 12, 13, 14};
        referenceVersionRule(c.field.c_str(), reference);
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(reference[i], c.expected[i]) << "table row is wrong";

        FakeBootloader fake;
        fake.seal();
        currentLayout(fake, c.field);
        // Puts "9" right after the 16-byte version field, so a parser that ran past the field
        // would take it as the build; the row "V1.2.3-" expects 14 to stay.
        fake.putText(block + 0x130, "9");
        Target target;
        ImageDescriptor d = presetDescriptor();
        ASSERT_EQ(SwiftprobeFamily().identifyTarget(fake, d, target.info), 0);
        EXPECT_EQ(d.targetVersion, c.expected[0]);
        EXPECT_EQ(d.targetSubversion, c.expected[1]);
        EXPECT_EQ(d.targetRevision, c.expected[2]);
        EXPECT_EQ(d.targetBuild, c.expected[3]);
    }
}

// A seal or identity block that reads cleanly as missing or unknown means no versions (-1); one
// that could not be read fails the identification with the failing answer's result.
TEST(SwiftprobeIdentify, FailuresOfSealAndBlock) {
    using Fault = FakeBootloader::Fault;
    struct Case {
        const char* name;
        std::function<void(FakeBootloader&)> setup;
        int result;
        std::size_t requestsSent;
    };
    // Builds the setup that arms one fault at one request index, with an optional send result.
    auto fault = [](Fault kind, std::size_t at, int sendResult = 0) {
        return [=](FakeBootloader& f) {
            f.fault = kind;
            f.faultAt = at;
            f.faultSendResult = sendResult;
        };
    };
    // A seal fault ends identification after that one request, with no retry. A result other than
    // 0 and -10 is passed on for the seal (7) but becomes -4 for a chunk. An acknowledgement (0)
    // gives -4 in both cases, since it carries no memory.
    const Case cases[] = {
        {"erased seal word",
         [](FakeBootloader& f) {
             // The seal word is erased while the marker stays, which still reads as no
             // application.
             f.put(sealAddress, {0xFF, 0xFF, 0xFF, 0xFF});
         },
         result::noVersionData, 1},
        {"missing marker",
         [](FakeBootloader& f) {
             f.put(sealAddress + 4, {0x21, 0x43, 0x65, 0x88});
         },
         result::noVersionData, 1},
        {"seal: wrong address echo", fault(Fault::wrongAddress, 0), -4, 1},
        {"seal: non-zero status", fault(Fault::badStatus, 0), -4, 1},
        {"seal: short answer", fault(Fault::shortAnswer, 0), -4, 1},
        {"seal: answer unreadable", fault(Fault::restFails, 0), -4, 1},
        {"seal: no answer", fault(Fault::sendResult, 0, -4), -4, 1},
        {"seal: other result passes", fault(Fault::sendResult, 0, 7), 7, 1},
        {"seal: acknowledgement holds no memory", fault(Fault::sendResult, 0, 0), -4, 1},
        {"chunk 1: wrong count echo", fault(Fault::wrongCount, 1), -4, 2},
        {"chunk 2: wrong address echo", fault(Fault::wrongAddress, 2), -4, 3},
        {"chunk 3: short answer", fault(Fault::shortAnswer, 3), -4, 4},
        {"chunk 4: non-zero status", fault(Fault::badStatus, 4), -4, 5},
        {"chunk 2: answer unreadable", fault(Fault::restFails, 2), -4, 3},
        {"chunk 1: acknowledgement", fault(Fault::sendResult, 1, 0), -4, 2},
        {"chunk 1: other result", fault(Fault::sendResult, 1, 7), -4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBootloader fake;
        fake.seal();
        currentLayout(fake);
        c.setup(fake);
        Target target;
        ImageDescriptor d = presetDescriptor();
        EXPECT_EQ(SwiftprobeFamily().identifyTarget(fake, d, target.info), c.result);
        EXPECT_EQ(fake.requests.size(), c.requestsSent);
        EXPECT_EQ(d.targetVersion, 11); // nothing half-read reaches the descriptor
    }
}

// A sealed application whose identity block lies partly outside the flash the bootloader reports
// has a version nobody can read: unknown, never "none".
TEST(SwiftprobeIdentify, IdentityBlockOutsideTheFlashIsAnUnknownVersion) {
    FakeBootloader fake;
    fake.seal();
    currentLayout(fake);
    Target target;
    target.info.regionStart[0] = block + 0x100; // the region ends at the same seal word
    // The region still ends at 0x17FFFC, so the seal is found; only the block's first 0x100 bytes
    // now lie before region 0.
    target.info.regionLength[0] = sealAddress + 4 - target.info.regionStart[0];
    ImageDescriptor d = presetDescriptor();
    EXPECT_EQ(SwiftprobeFamily().identifyTarget(fake, d, target.info), result::versionUnknown);
    EXPECT_EQ(fake.requests.size(), 1u); // the seal only
}

TEST(SwiftprobeIdentify, BootloaderVersionFromName) {
    struct Case {
        const char* name;
        std::uint16_t expected;
    };
    // The version is major*100 + minor taken after the name: "1.20" gives 120 and "1.2" gives 102,
    // with spaces skipped first. A missing dot or minor, or the name in other case, leaves the
    // preset 77.
    const Case cases[] = {
        {"SWIFTPROBEnetline 1.20", 120},
        {"SWIFTPROBE 1.2", 102},
        {"SWIFTPROBE  2.05", 205},
        {"SWIFTPROBE", 77},
        {"SWIFTPROBEnetline", 77},
        {"SWIFTPROBE 1", 77},
        {"SWIFTPROBE 1.", 77},
        {"swiftprobe 1.2", 77},
        {"SWIFTPROBE 3.1xxxxxxxxxxxxxxxxxx", 301}, // fills all 32 bytes, no NUL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBootloader fake;
        fake.seal();
        currentLayout(fake);
        Target target;
        ImageDescriptor d = presetDescriptor(c.name);
        EXPECT_EQ(SwiftprobeFamily().identifyTarget(fake, d, target.info), 0);
        EXPECT_EQ(d.bootloaderVersion, c.expected);
    }
}

// An image holding 0x104000..0x10427F with a recognisable byte pattern.
std::unique_ptr<FirmwareImage> patternImage() {
    // 0x40 bytes before the block, the whole block and bytes after it, filled with a to z
    // repeating, so any stray write shows.
    auto image = FirmwareImage::create();
    std::vector<std::uint8_t> bytes(0x280);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
    auto lock = image->lock();
    EXPECT_EQ(image->addBlock(0x104000, bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);
    return image;
}

std::vector<std::uint8_t> imageBytes(FirmwareImage& image, std::uint32_t address,
                                     std::uint32_t count) {
    std::vector<std::uint8_t> bytes(count);
    image.readFilled(address, count, bytes.data());
    return bytes;
}

// The package fields that a write must give back on reading; the defaulted == lets gtest compare
// them whole.
struct PackageFields {
    std::int16_t version, subversion, revision, build;
    std::uint16_t btlMin, btlMax, versionMin, subversionMin;
    std::array<char, 4> config;
    bool operator==(const PackageFields&) const = default;
};

PackageFields packageFields(const ImageDescriptor& d) {
    return {d.version,    d.subversion,    d.revision,
            d.build,      d.btlMin,        d.btlMax,
            d.versionMin, d.subversionMin, {d.config[0], d.config[1], d.config[2], d.config[3]}};
}

ImageDescriptor withPackageFields(const PackageFields& p) {
    // Starts from the preset, so the target fields keep values that show whether reading touched
    // them.
    ImageDescriptor d = presetDescriptor();
    d.version = p.version;
    d.subversion = p.subversion;
    d.revision = p.revision;
    d.build = p.build;
    d.btlMin = p.btlMin;
    d.btlMax = p.btlMax;
    d.versionMin = p.versionMin;
    d.subversionMin = p.subversionMin;
    std::memcpy(d.config, p.config.data(), 4);
    return d;
}

// Lets gtest print a mismatch readably; config is not printed.
void PrintTo(const PackageFields& p, std::ostream* os) {
    *os << p.version << "." << p.subversion << "." << p.revision << "-" << p.build << " btl "
        << p.btlMin << ".." << p.btlMax << " min " << p.versionMin << "." << p.subversionMin;
}

TEST(SwiftprobeDescriptor, WriteThenReadGivesPackageFieldsBack) {
    struct Case {
        PackageFields written;
        std::string versionText;
        PackageFields readBack;
    };
    // Build 1234 gets only three digits in the text and reads back as 123. Revision -1 is written
    // as ".-01". An upper limit of 0 survives the round trip.
    const Case cases[] = {
        {{2, 0, 0, 371, 100, 200, 2, 0, {0, 0, 0, 0}},
         "V002.000.000-371",
         {2, 0, 0, 371, 100, 200, 2, 0, {0, 0, 0, 0}}},
        {{2, 1, -1, 45, 105, 0, 1, 9, {'A', 'B', 0, 0}},
         "V002.001.-01-045",
         {2, 1, -1, 45, 105, 0, 1, 9, {'A', 'B', 0, 0}}},
        {{3, 0, 0, 1234, 199, 999, 0, 0, {'W', 'X', 'Y', 'Z'}},
         "V003.000.000-123",
         {3, 0, 0, 123, 199, 999, 0, 0, {'W', 'X', 'Y', 'Z'}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.versionText);
        auto image = patternImage();
        SwiftprobeFamily family;
        EXPECT_EQ(family.writeImageDescriptor(*image, withPackageFields(c.written)), 0);
        // The version text fills its 16 bytes exactly, with no NUL.
        const std::vector<std::uint8_t> text = imageBytes(*image, block + 0x120, 16);
        EXPECT_EQ(std::string(text.begin(), text.end()), c.versionText);

        ImageDescriptor d = presetDescriptor();
        EXPECT_EQ(family.readImageDescriptor(*image, d, 1), 0);
        EXPECT_EQ(packageFields(d), c.readBack);
        EXPECT_EQ(d.targetVersion, 11); // target fields are not the package's
    }
}

TEST(SwiftprobeDescriptor, WriteKeepsBytesBeyondTheTextsAndCountsTheChange) {
    auto image = patternImage();
    const std::vector<std::uint8_t> before = imageBytes(*image, 0x104000, 0x280);
    const std::uint32_t changesBefore = image->changeCount();

    SwiftprobeFamily().writeImageDescriptor(
        *image, withPackageFields({2, 0, 0, 1234, 100, 200, 2, 0, {'C', 'F', 'G', '1'}}));

    EXPECT_GT(image->changeCount(), changesBefore);
    const std::vector<std::uint8_t> after = imageBytes(*image, 0x104000, 0x280);
    std::vector<std::uint8_t> expected = before;
    // 0x40 is the block's distance from the start of the image.
    auto put = [&](std::uint32_t offset, const std::string& bytes) {
        std::copy(bytes.begin(), bytes.end(), expected.begin() + 0x40 + offset);
    };
    put(0x110, "CFG1");
    put(0x120, "V002.000.000-123"); // 16 characters: no NUL, 0x130 keeps its byte
    // Bootloader limits are texts with a trailing U and NUL: 100 gives "V001.000U" at 0x190 and
    // 200 gives "V002.000U" at 0x1A0. The minimum goes to 0x1B0 with a NUL, and every other byte
    // keeps its pattern value.
    put(0x190, std::string("V001.000U", 10));
    put(0x1A0, std::string("V002.000U", 10));
    put(0x1B0, std::string("V002.000", 9));
    EXPECT_EQ(after, expected);
}

TEST(SwiftprobeDescriptor, ImageWithoutTheBlock) {
    auto image = FirmwareImage::create();
    SwiftprobeFamily family;

    // Nothing there: the package states nothing; versionMin is the target's unless asked.
    ImageDescriptor d = withPackageFields({5, 5, 5, 5, 5, 5, 5, 5, {'q', 'q', 'q', 'q'}});
    // withMinimum 0 keeps versionMin and subversionMin at 5; every other package field is cleared.
    EXPECT_EQ(family.readImageDescriptor(*image, d, 0), 0);
    EXPECT_EQ(packageFields(d), (PackageFields{0, 0, 0, 0, 0, 0, 5, 5, {0, 0, 0, 0}}));
    EXPECT_EQ(family.readImageDescriptor(*image, d, 1), 0);
    EXPECT_EQ(packageFields(d), (PackageFields{0, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0}}));

    // Writing creates the block, erased around its fields.
    const PackageFields written{2, 0, -2, 371, 100, 200, 2, 0, {0, 0, 0, 0}};
    family.writeImageDescriptor(*image, withPackageFields(written));
    // The new block is the image's only data: exactly blockSize bytes.
    EXPECT_EQ(image->totalSize(), SwiftprobeFamily::blockSize);
    const std::vector<std::uint8_t> bytes = imageBytes(*image, block, 0x110);
    // Everything before the config field is erased, 0xFF.
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(0x110, 0xFF));
    ImageDescriptor back = presetDescriptor();
    family.readImageDescriptor(*image, back, 1);
    EXPECT_EQ(packageFields(back), written);
}

TEST(SwiftprobeDescriptor, BlockPartlyInTheImageIsReadInPlace) {
    // The image begins inside the block; its bytes must land at their own offsets.
    auto image = FirmwareImage::create();
    // Holds the block from 0x100 to 0x200, so the block's first 0x100 bytes are missing from the
    // image.
    std::vector<std::uint8_t> bytes(0x100, 0);
    auto put = [&](std::uint32_t offset, const std::string& text) {
        // Offsets are given from the block; taking off 0x100 places them in this buffer.
        std::copy(text.begin(), text.end(), bytes.begin() + (offset - 0x100));
    };
    put(0x110, "CFG1");
    put(0x120, "V004.005.006-007");
    // "V001.050U" gives btlMin 150. 0x1A0 holds zeros, which read as upper limit 0.
    put(0x190, "V001.050U");
    // The minimum 3.1 gives versionMin 3 and subversionMin 1.
    put(0x1B0, "V003.001");
    {
        auto lock = image->lock();
        ASSERT_EQ(image->addBlock(block + 0x100, bytes.data(), 0x100), 0);
    }
    ImageDescriptor d{};
    SwiftprobeFamily().readImageDescriptor(*image, d, 1);
    EXPECT_EQ(packageFields(d), (PackageFields{4, 5, 6, 7, 150, 0, 3, 1, {'C', 'F', 'G', '1'}}));
}

TEST(SwiftprobeFinish, SendsTheSealWordOnceMore) {
    SwiftprobeFamily family;
    Target target;
    ImageDescriptor d{};

    FakeBootloader fake;
    // With no image, the result is -2 and nothing is sent.
    EXPECT_EQ(family.finishHook(fake, nullptr, d, target.info), -2);
    EXPECT_TRUE(fake.requests.empty());

    // Without data at the seal address the word goes out erased.
    auto empty = FirmwareImage::create();
    // An image without data at the seal address still sends the word, erased.
    EXPECT_EQ(family.finishHook(fake, empty.get(), d, target.info), 0);
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(fake.requests[0].command, 2);
    // The data is the seal address 0x17FFF8 in little-endian order, followed by the four bytes to
    // write there.
    EXPECT_EQ(fake.requests[0].data,
              (std::vector<std::uint8_t>{0xF8, 0xFF, 0x17, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(fake.requests[0].timeoutMs, 1000u);

    auto image = FirmwareImage::create();
    {
        const std::uint8_t word[4] = {0x11, 0x22, 0x33, 0x44};
        auto lock = image->lock();
        ASSERT_EQ(image->addBlock(sealAddress, word, 4), 0);
    }
    EXPECT_EQ(family.finishHook(fake, image.get(), d, target.info), 0);
    ASSERT_EQ(fake.requests.size(), 2u);
    EXPECT_EQ(fake.requests[1].data,
              (std::vector<std::uint8_t>{0xF8, 0xFF, 0x17, 0x00, 0x11, 0x22, 0x33, 0x44}));
}

TEST(SwiftprobeFinish, DeviceAnswers) {
    struct Case {
        const char* name;
        int sendResult;
        std::vector<std::uint8_t> answer;
        bool restFails;
        int expected;
    };
    // -10 means the device sent a report, and its first byte is returned as an unsigned status, so
    // 0x85 gives 133, not a negative value. A report that cannot be read, or one with no status
    // byte, gives -4. Any other send result is passed on.
    const Case cases[] = {
        {"acknowledged", 0, {}, false, 0},
        {"error status", -10, {0x03, 1, 2, 3, 4, 5, 6, 7, 8}, false, 3},
        {"status keeps its byte's value", -10, {0x85}, false, 0x85},
        {"error report unreadable", -10, {0x03}, true, -4},
        {"error report without status", -10, {}, false, -4},
        {"no answer", -4, {}, false, -4},
        {"other result passes", 9, {}, false, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBootloader fake;
        fake.writeResult = c.sendResult;
        fake.writeAnswer = c.answer;
        if (c.restFails) fake.fault = FakeBootloader::Fault::restFails;
        auto image = FirmwareImage::create();
        Target target;
        ImageDescriptor d{};
        EXPECT_EQ(SwiftprobeFamily().finishHook(fake, image.get(), d, target.info), c.expected);
        // readResponseRest is called only when an answer frame has begun.
        if (c.sendResult == -10) {
            ASSERT_EQ(fake.restCalls.size(), 1u);
            EXPECT_EQ(fake.restCalls[0].command, 2);
            EXPECT_EQ(fake.restCalls[0].timeoutMs, 1000u);
            EXPECT_NE(fake.restCalls[0].startConsumed, 0);
        } else {
            EXPECT_TRUE(fake.restCalls.empty());
        }
    }
}

TEST(SwiftprobeFamily, MatchesNamesThatBeginWithIt) {
    const SwiftprobeFamily family;
    EXPECT_EQ(family.name(), "SWIFTPROBE");
    // Matching ignores case and accepts longer names that begin with the family's name, but
    // refuses shorter prefixes and the empty string.
    EXPECT_TRUE(family.namedBy("swiftprobe"));
    EXPECT_TRUE(family.namedBy("SWIFTPROBEnetline 1.20"));
    EXPECT_FALSE(family.namedBy("SWIFTPROB"));
    EXPECT_FALSE(family.namedBy(""));
    EXPECT_FALSE(family.namedBy("TARVO Multimeter"));
}

} // namespace
} // namespace fwup
