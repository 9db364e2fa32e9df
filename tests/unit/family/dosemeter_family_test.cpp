/*
 * Tests the family that identifies an instrument through CdcProtocolOps and edits the
 * fourteen-word identity block in firmware package images. FakeDosemeter answers command-8 memory
 * reads from a sparse byte map and answers text commands from scripted tables, recording each
 * well-formed read and each text line. The identification tests check that the seal window just
 * past region 1 is read before the block, that seal reads are retried but block reads are not, and
 * that nothing is stored in the descriptor on failure. The descriptor tests check reading, the
 * bootloader-number unit, saturation and write-back. The service tests check which text lines are
 * sent and where a refusal stops them.
 */
#include "family/dosemeter_family.h"
#include "image/firmware_image.h"
#include "platform/codes.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fwup {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Region 1 ends at 0xE4201100, which is where seal() places the four marker bytes.
constexpr std::uint32_t region1 = 0xE4201000;
constexpr std::uint32_t region1Length = 0x100;
// The seal read covers 16 bytes from here: the last 8 of region 1, the marker just past its end,
// and 4 erased bytes.
constexpr std::uint32_t sealWindow = 0xE42010F8; // 8 bytes before region 1 ends
// Taken from the family under test, so the fake flash and the expected reads use the same address
// the family reads.
constexpr std::uint32_t block = DosemeterFamily::blockAddress;

// Little-endian, so the word 0x4241 lays out as 41 42 00 00, which is the "AB" the config checks
// expect.
Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// An identity block of fourteen words; `words` from offset 0.
Bytes identityBlock(const std::vector<std::uint32_t>& words) {
    Bytes out;
    for (std::uint32_t w : words) {
        const Bytes b = le32(w);
        out.insert(out.end(), b.begin(), b.end());
    }
    // Pads with zero bytes up to the family's block size; identification reads 56 bytes from the
    // block. A longer word list would be cut.
    out.resize(DosemeterFamily::blockSize, 0);
    return out;
}

// 3.1.0.5, configuration "AB", bootloaders 2.0 to 2.99, minimum 3.0.
const Bytes installed =
    identityBlock({0xAAAA0001, 0xBBBB0002, 3, 1, 0, 5, 0xCCCC0003, 0x4241, 2, 0, 2, 99, 3, 0});

// The instrument's side: memory reads (command 8) answered from a flash map, the text lines
// answered as scripted; every request recorded.
class FakeDosemeter final : public CdcProtocolOps {
public:
    // Sparse, so an address that was never put reads back as 0xFF, like erased memory.
    std::map<std::uint32_t, std::uint8_t> flash;
    // Only reads that pass the command-8, five-byte check are recorded; anything else is refused
    // before it gets here.
    std::vector<std::pair<std::uint32_t, int>> reads; // address and count of each memory read
    // How the memory reads go, in order: sendCommand's result, where -10 (the answer frame
    // begins) is answered from the flash; a read beyond the list is answered.
    std::vector<int> readResults;
    // When set, every answer echoes address + 4, so every read fails the family's echo check.
    bool wrongEcho = false;

    std::vector<std::string> lines;                // text lines sent, argument included
    std::map<std::string, std::string> textValues; // echo -> value ("" for the bare echo)
    // Checked before textValues, so a scripted result overrides any value given for the same echo.
    std::map<std::string, int> textResults;        // echo -> readText result when not 0

    // Writes byte by byte into the map, so blocks far apart (region 1 and the identity block) can
    // coexist.
    void put(std::uint32_t address, const Bytes& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            flash[address + static_cast<std::uint32_t>(i)] = bytes[i];
    }
    // With marker false, the marker's last byte differs (0x88); the 0x5A filler and the erased
    // tail are the same either way.
    void seal(bool marker = true) {
        put(sealWindow, Bytes(8, 0x5A));
        put(sealWindow + 8, marker ? Bytes{0x21, 0x43, 0x65, 0x87} : Bytes{0x21, 0x43, 0x65, 0x88});
        put(sealWindow + 12, Bytes(4, 0xFF));
    }

    // Returning unexpectedFrame tells the family that an answer frame has begun. The frame's body
    // (status 0, address echo, count, data) is kept for readResponseRest.
    int sendCommand(std::uint8_t command, std::span<const std::uint8_t> data, unsigned) override {
        if (command != 8 || data.size() != 5) return result::noAnswer;
        const std::uint32_t address = data[0] | (data[1] << 8) | (data[2] << 16) |
                                      (static_cast<std::uint32_t>(data[3]) << 24);
        const std::size_t index = reads.size();
        reads.emplace_back(address, data[4]);
        // A scripted result other than unexpectedFrame ends the read with no body. Entries equal
        // to unexpectedFrame, and reads past the end of the list, get a normal answer.
        if (index < readResults.size() && readResults[index] != result::unexpectedFrame)
            return readResults[index];
        answer_ = {0};
        // The echo is built from the requested address, so wrongEcho shifts it by 4 while the data
        // still comes from the right place.
        const Bytes echo = le32(wrongEcho ? address + 4 : address);
        answer_.insert(answer_.end(), echo.begin(), echo.end());
        answer_.push_back(data[4]);
        // The loop runs to the requested count byte, so at most 255 data bytes follow the header.
        for (std::uint32_t i = 0; i < data[4]; ++i) {
            const auto at = flash.find(address + i);
            answer_.push_back(at == flash.end() ? 0xFF : at->second);
        }
        return result::unexpectedFrame;
    }
    // Forwards to sendCommand so that both entry points behave the same; the extra argument is
    // ignored.
    int sendCommandEx(std::uint8_t command, std::span<const std::uint8_t> data, unsigned timeoutMs,
                      int) override {
        return sendCommand(command, data, timeoutMs);
    }
    // The family is expected to continue each answer that sendCommand began with readResponseRest,
    // never to start a fresh read.
    int readResponse(std::uint8_t, std::span<std::uint8_t>, std::size_t*, unsigned) override {
        ADD_FAILURE() << "the family reads only answers that sendCommand has begun";
        return result::noAnswer;
    }
    int readResponseRest(std::uint8_t, std::span<std::uint8_t> dst, std::size_t* length, unsigned,
                         int startConsumed) override {
        // The family must report that one byte of the frame was already consumed.
        EXPECT_EQ(startConsumed, 1);
        // Copies at most dst's size but reports the full answer length, so the caller can tell
        // when its buffer was too small.
        std::copy_n(answer_.begin(), std::min(answer_.size(), dst.size()), dst.begin());
        if (length) *length = answer_.size();
        return 0;
    }
    // Records the line as sent: the command, then ';' and the argument when there is one.
    int sendText(std::string_view command, std::string_view argument) override {
        lines.push_back(std::string(command) + (argument.empty() ? "" : ";") +
                        std::string(argument));
        return sendTextResult;
    }
    // Keyed by the bare echo (for example "SDM"), not by the prefixed line that sendText records.
    int readText(std::string_view command, std::string* value, unsigned) override {
        const std::string echo(command);
        if (const auto r = textResults.find(echo); r != textResults.end()) return r->second;
        const auto v = textValues.find(echo);
        // An echo with neither a scripted result nor a value is silence: noAnswer.
        if (v == textValues.end()) return result::noAnswer;
        if (value) *value = v->second;
        return 0;
    }

    // Returned by every sendText. A failure stops enterServiceMode after its first line.
    int sendTextResult = 0;

private:
    // Body of the last answer that sendCommand began; readResponseRest hands it out.
    Bytes answer_;
};

// Region 0 holds the application. Region 1 ends where the seal follows, and tests change its start
// and length to move it or remove it.
struct Target {
    CdcTargetInfo info;
    Target() {
        info.regionStart[0] = 0x00020000;
        info.regionLength[0] = 0x60000;
        info.regionStart[1] = region1;
        info.regionLength[1] = region1Length;
    }
};

// Both fields are preset to 9, a value no read here produces, so a failed identification can be
// seen to leave the descriptor untouched.
ImageDescriptor presetTarget() {
    ImageDescriptor d{};
    d.targetVersion = 9;
    d.versionMin = 9;
    return d;
}

TEST(DosemeterIdentify, ReadsTheSealAfterRegionOneThenTheIdentityBlock) {
    FakeDosemeter device;
    device.seal();
    device.put(block, installed);
    Target target;
    ImageDescriptor d = presetTarget();
    ASSERT_EQ(DosemeterFamily().identifyTarget(device, d, target.info), 0);
    // The seal window comes first; the block is read only after a good seal, and in one 56-byte
    // read.
    EXPECT_EQ(device.reads,
              (std::vector<std::pair<std::uint32_t, int>>{{sealWindow, 16}, {block, 56}}));
    EXPECT_EQ(d.targetVersion, 3);
    EXPECT_EQ(d.targetSubversion, 1);
    EXPECT_EQ(d.targetRevision, 0);
    EXPECT_EQ(d.targetBuild, 5);
    // Config is word 7, 0x4241, stored little-endian, so its four bytes are 'A', 'B' and two NULs.
    EXPECT_EQ(std::string(d.targetConfig, 4), std::string("AB\0\0", 4));
    // versionMin and subversionMin come from words 12 and 13 (3 and 0).
    EXPECT_EQ(d.versionMin, 3);
    EXPECT_EQ(d.subversionMin, 0);
}

TEST(DosemeterIdentify, SealAndBlockFailures) {
    struct Case {
        const char* what;
        bool marker;
        std::vector<int> readResults;
        bool wrongEcho;
        std::uint32_t region1Length;
        int expected;
        std::size_t reads;
    };
    // Seal reads are tried up to three times and block reads once: "first seal read lost" makes
    // two seal reads and then one block read (3 in all), while "block read lost" stops after 2.
    const Case cases[] = {
        // Anything but 21 43 65 87 right after region 1: a clean "no application".
        {"no marker", false, {}, false, region1Length, result::noVersionData, 1},
        // The seal is tried three times; a line that fails once does not fail identification.
        {"first seal read lost", true, {result::noAnswer}, false, region1Length, 0, 3},
        {"every seal read lost", true, {-4, -4, -4}, false, region1Length, result::noAnswer, 3},
        {"acknowledged instead", true, {0, 0, 0}, false, region1Length, result::noAnswer, 3},
        {"wrong echo", true, {}, true, region1Length, result::noAnswer, 3},
        {"block read lost",
         true,
         {result::unexpectedFrame, result::noAnswer},
         false,
         region1Length,
         result::noAnswer,
         2},
        {"no region 1", true, {}, false, 0, result::noAnswer, 0},
    };
    for (const Case& c : cases) {
        FakeDosemeter device;
        device.seal(c.marker);
        device.put(block, installed);
        device.readResults = c.readResults;
        device.wrongEcho = c.wrongEcho;
        Target target;
        // A length of 0 means no region 1. The family then has no seal to look for and sends no
        // read.
        target.info.regionLength[1] = c.region1Length;
        ImageDescriptor d = presetTarget();
        EXPECT_EQ(DosemeterFamily().identifyTarget(device, d, target.info), c.expected) << c.what;
        EXPECT_EQ(device.reads.size(), c.reads) << c.what;
        // versionMin is preset to 9 and must still be 9 after any failure.
        if (c.expected != 0) {
            EXPECT_EQ(d.versionMin, 9) << c.what << ": nothing read is stored";
        }
    }
}

// A sealed application whose identity block the flash does not hold whole has a version nobody
// can read: unknown, never "none".
TEST(DosemeterIdentify, IdentityBlockOutsideTheFlashIsAnUnknownVersion) {
    FakeDosemeter device;
    device.seal();
    device.put(block, installed);
    Target target;
    target.info.regionStart[1] = block + 8; // region 1 still ends where the seal follows
    // Keeps the end at 0xE4201100, so the seal is still found; only the block's first 8 bytes now
    // lie before the region.
    target.info.regionLength[1] = region1 + region1Length - target.info.regionStart[1];
    ImageDescriptor d = presetTarget();
    EXPECT_EQ(DosemeterFamily().identifyTarget(device, d, target.info), result::versionUnknown);
    EXPECT_EQ(device.reads.size(), 1u); // the seal only
}

// The package's identity block.
std::unique_ptr<FirmwareImage> imageWith(const Bytes& bytes) {
    // Every image gets data at region 0, so the "no identity block" case is tested on an image
    // that is not empty.
    auto image = FirmwareImage::create();
    // Held while blocks are added and released when the function returns.
    auto lock = image->lock();
    image->addBlock(0x00020000, Bytes(16, 0x11).data(), 16);
    if (!bytes.empty())
        image->addBlock(block, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return image;
}

Bytes blockOf(FirmwareImage& image) {
    Bytes out(DosemeterFamily::blockSize);
    image.readFilled(block, DosemeterFamily::blockSize, out.data());
    return out;
}

TEST(DosemeterDescriptor, ReadsThePackageFieldsInTheFamilysUnit) {
    auto image = imageWith(installed);
    ImageDescriptor d{};
    d.versionMin = 77;
    // The third argument is withMinimum. With 0, versionMin and subversionMin are left as they
    // were.
    ASSERT_EQ(DosemeterFamily().readImageDescriptor(*image, d, 0), 0);
    EXPECT_EQ(d.version, 3);
    EXPECT_EQ(d.subversion, 1);
    EXPECT_EQ(d.build, 5);
    // The lower limit is major*10000 + minor*100 (2,0 gives 20000). The upper limit adds 99 (2,99
    // gives 29999), so it covers every build of the last minor.
    EXPECT_EQ(d.btlMin, 20000);
    EXPECT_EQ(d.btlMax, 29999);
    EXPECT_EQ(std::string(d.config, 2), "AB");
    EXPECT_EQ(d.versionMin, 77) << "withMinimum 0 leaves the minimum alone";
    ASSERT_EQ(DosemeterFamily().readImageDescriptor(*image, d, 1), 0);
    EXPECT_EQ(d.versionMin, 3);

    // A limit beyond 16 bits stays at the top instead of wrapping into a low one.
    auto huge = imageWith(identityBlock({0, 0, 1, 0, 0, 0, 0, 0, 7, 0, 9, 0, 0, 0}));
    DosemeterFamily().readImageDescriptor(*huge, d, 1);
    // Major 7 would give 70000, which does not fit in 16 bits, so it is held at 0xFFFF.
    EXPECT_EQ(d.btlMin, 0xFFFF);
    EXPECT_EQ(d.btlMax, 0xFFFF);

    // No block: the package states nothing.
    auto none = imageWith({});
    DosemeterFamily().readImageDescriptor(*none, d, 1);
    // With no block, version and btlMin are cleared to 0, and versionMin too because withMinimum
    // is 1.
    EXPECT_EQ(d.version, 0);
    EXPECT_EQ(d.btlMin, 0);
    EXPECT_EQ(d.versionMin, 0);
}

TEST(DosemeterDescriptor, WritesBackWhatItReadsAndKeepsTheOtherWords) {
    auto image = imageWith(installed);
    ImageDescriptor d{};
    d.version = 4;
    d.subversion = 12;
    d.revision = -2; // release candidate 2
    d.build = 300;
    std::memcpy(d.config, "XY\0\0", 4);
    d.btlMin = 10200; // 1.2, in both pairs
    d.btlMax = 10299;
    d.versionMin = 3;
    d.subversionMin = 5;
    const std::uint32_t changes = image->changeCount();
    // A rise in changeCount shows that the write counted as a change to the image.
    ASSERT_EQ(DosemeterFamily().writeImageDescriptor(*image, d), 0);
    EXPECT_GT(image->changeCount(), changes);

    const Bytes written = blockOf(*image);
    // Words 0 and 1 keep the package's values.
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 8),
              Bytes(installed.begin(), installed.begin() + 8));
    // Word 6 is kept too; only the fields the descriptor describes are rewritten.
    EXPECT_EQ(Bytes(written.begin() + 0x18, written.begin() + 0x1C),
              Bytes(installed.begin() + 0x18, installed.begin() + 0x1C));
    // Revision -2 is stored as its 16-bit two's complement, 0xFFFE, in a 32-bit word.
    EXPECT_EQ(Bytes(written.begin() + 0x10, written.begin() + 0x14), le32(0xFFFE));
    // Bootloader limits as major and minor words: 1.2 in both pairs.
    const Bytes limits = identityBlock({1, 2, 1, 2});
    EXPECT_EQ(Bytes(written.begin() + 0x20, written.begin() + 0x30),
              Bytes(limits.begin(), limits.begin() + 16));

    ImageDescriptor back{};
    DosemeterFamily().readImageDescriptor(*image, back, 1);
    EXPECT_EQ(back.version, 4);
    EXPECT_EQ(back.subversion, 12);
    EXPECT_EQ(back.revision, -2);
    EXPECT_EQ(back.build, 300);
    EXPECT_EQ(std::string(back.config, 2), "XY");
    EXPECT_EQ(back.btlMin, 10200);
    EXPECT_EQ(back.btlMax, 10299);
    EXPECT_EQ(back.versionMin, 3);
    EXPECT_EQ(back.subversionMin, 5);

    // An image without the block gets one: erased words around the written fields.
    auto bare = imageWith({});
    DosemeterFamily().writeImageDescriptor(*bare, d);
    const Bytes fresh = blockOf(*bare);
    // In a block that the write had to create, the words it does not write (0 and 1) are erased,
    // 0xFF.
    EXPECT_EQ(Bytes(fresh.begin(), fresh.begin() + 8), Bytes(8, 0xFF));
    DosemeterFamily().readImageDescriptor(*bare, back, 1);
    EXPECT_EQ(back.version, 4);
}

struct ServiceCase {
    const char* what;
    std::map<std::string, int> refusals; // echo -> readText result
    int sendResult;
    int expected;
    std::vector<std::string> lines;
};

TEST(DosemeterService, EnterServiceModeSaysTheAccessCodeAndStopsAtTheFirstRefusal) {
    // Every line carries the same prefix before the bare echo that readText is scripted on.
    const std::string sdm = "*DMI*1000*SDM";
    const std::string gfa = "*DMI*1000*GFA;507318264";
    const std::string upd = "*DMI*1000*UPD";
    // The steps are SDM, then GFA with its argument, then UPD, each sent only after the last was
    // acknowledged. Only error 3 to GFA means locked; 3 to SDM, or any other device error, gives
    // -1; noAnswer and writeFailure pass through unchanged.
    const ServiceCase cases[] = {
        {"switched", {}, 0, 0, {sdm, gfa, upd}},
        // Error 3 to the access code: locked, and the update command is never sent.
        {"locked", {{"GFA", 3}}, 0, result::locked, {sdm, gfa}},
        {"other device error", {{"GFA", 5}}, 0, -1, {sdm, gfa}},
        {"refused at the start", {{"SDM", 3}}, 0, -1, {sdm}},
        {"no answer", {{"SDM", result::noAnswer}}, 0, result::noAnswer, {sdm}},
        {"last step lost", {{"UPD", result::noAnswer}}, 0, result::noAnswer, {sdm, gfa, upd}},
        {"line not written", {}, result::writeFailure, result::writeFailure, {sdm}},
    };
    for (const ServiceCase& c : cases) {
        FakeDosemeter device;
        // Empty values acknowledge each step, and c.refusals overrides them where given.
        device.textValues = {{"SDM", ""}, {"GFA", ""}, {"UPD", ""}};
        device.textResults = c.refusals;
        device.sendTextResult = c.sendResult;
        EXPECT_EQ(DosemeterFamily().enterServiceMode(device, Target().info), c.expected) << c.what;
        EXPECT_EQ(device.lines, c.lines) << c.what;
    }
}

TEST(DosemeterService, ProbeAsksTheServiceFormOfLmr) {
    FakeDosemeter device;
    device.textValues = {{"LMR", "TARVO Dosemeter 3.1"}};
    std::string answer;
    // The probe returns the LMR value through the out pointer.
    EXPECT_EQ(DosemeterFamily().probeService(device, Target().info, &answer), 0);
    EXPECT_EQ(device.lines, std::vector<std::string>{"*DMI*1000*LMR"});
    EXPECT_EQ(answer, "TARVO Dosemeter 3.1");

    FakeDosemeter silent;
    // A null answer pointer is accepted; with nothing scripted, the result is noAnswer.
    EXPECT_EQ(DosemeterFamily().probeService(silent, Target().info, nullptr), result::noAnswer);
    silent.sendTextResult = result::writeFailure;
    // A failed send is reported instead of the missing answer.
    EXPECT_EQ(DosemeterFamily().probeService(silent, Target().info, nullptr), result::writeFailure);
}

TEST(DosemeterFamily, NameAndBootloaderUnit) {
    const DosemeterFamily family;
    // Matching ignores case and accepts longer names that begin with the family's name, but not a
    // shorter prefix of it.
    EXPECT_TRUE(family.namedBy("tarvo dosemeter"));
    EXPECT_TRUE(family.namedBy("TARVO Dosemeter Bootloader 2.10"));
    EXPECT_FALSE(family.namedBy("TARVO Dose"));
    // A bootloader number is major*10000 + minor*100 + third part, and the last two parts are
    // shown as two digits each.
    EXPECT_EQ(family.bootloaderText(21003), "2.10.03");
    EXPECT_EQ(family.bootloaderText(20000), "2.00.00");
    EXPECT_EQ(family.bootloaderText(29999), "2.99.99");
}

} // namespace
} // namespace fwup
