// The demo package generator: the shape of the shipped package, and identity blocks in the
// three layouts for packages of other versions; the TARVO Dosemeter's and the TARVO meters'
// packages.
#include "package_bytes.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fwup::test {
namespace {

// Start address of the identity block in the shipped layout; the tests add field offsets to it,
// and the shape test treats the 448 bytes from here as the block, which is neither pseudo-random
// nor required to be unique.
constexpr std::uint32_t block = 0x104040;

// One decoded S-record line: the type character after the 'S', the load address, and only the data
// bytes between the address and the checksum.
struct Record {
    char type;
    std::uint32_t address;
    std::string data; // raw bytes
};

// Splits a CR LF text into records (address width by type); checksums are the reader's business.
std::vector<Record> records(const std::string& text) {
    std::vector<Record> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Only text ended by CR LF becomes a record; anything after the last CR LF is dropped, and
        // a line ended some other way runs into the next.
        const std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) break;
        const std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        std::string bytes;
        // Every hex pair from the third character on becomes a raw byte, so bytes[0] is the count
        // byte and the address starts at bytes[1]; for "S1130100...", bytes[1..2] = 0x01 0x00
        // gives address 0x0100.
        for (std::size_t i = 2; i + 1 < line.size(); i += 2)
            bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        // Types 3 and 7 carry four address bytes; any other type is read with two.
        const int addressBytes = line[1] == '3' || line[1] == '7' ? 4 : 2;
        Record r{line[1], 0, {}};
        for (int i = 0; i < addressBytes; ++i)
            r.address = r.address << 8 | static_cast<std::uint8_t>(bytes[1 + i]);
        // The data is what is left after the count byte, the address and the one trailing checksum
        // byte: an S3 line with 32 data bytes decodes to 1 + 4 + 32 + 1 = 38 bytes, and substr(5,
        // 32) is its data.
        r.data = bytes.substr(1 + addressBytes, bytes.size() - addressBytes - 2);
        out.push_back(r);
    }
    return out;
}

class DemoPackage : public ::testing::Test {
protected:
    // Runs the generator with "-o" into the scratch directory plus `options`; on an expected
    // success it returns the written file, otherwise the stderr text, so callers can look for the
    // usage line. A wrong exit code is recorded as a failure, but the result is still returned.
    std::string generate(std::vector<std::string> options, int expectedExit = 0) {
        const std::string file = dir.file("package.s19");
        std::vector<std::string> argv = {MAKE_DEMO_PACKAGE, "-o", file};
        argv.insert(argv.end(), options.begin(), options.end());
        const RunResult r = runProgram(argv);
        EXPECT_EQ(r.exitCode, expectedExit) << r.err;
        return expectedExit == 0 ? readFileBytes(file) : r.err;
    }
    ScratchDir dir;
};

TEST_F(DemoPackage, HasTheShapeOfTheShippedPackage) {
    const std::string text = generate({});
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    std::size_t bareLineEnds = 0;
    // Counts every LF without a CR before it and every CR without an LF after it; zero means every
    // line break is CR LF.
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ||
            (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            ++bareLineEnds;
    EXPECT_EQ(bareLineEnds, 0u);

    const std::vector<Record> all = records(text);
    // The exact count pins the whole layout: 0x17FFFC - 0x104000 = 507900 bytes are 15871 full
    // 32-byte records plus 16 + 8 + 4, which is 15874 data records, plus the header and the end
    // record.
    ASSERT_EQ(all.size(), 15876u);
    EXPECT_EQ(all.front().type, '0');
    EXPECT_EQ(all.front().data, "Firmware.s19");
    EXPECT_EQ(all.back().type, '7');

    // Each data record must start where the previous one ended, so the records hold no gap and no
    // overlap from 0x104000 on.
    std::uint32_t next = 0x104000;
    std::set<std::string> payloads;
    std::size_t outsideBlock = 0;
    std::vector<std::size_t> shortSizes;
    for (std::size_t i = 1; i + 1 < all.size(); ++i) {
        ASSERT_EQ(all[i].type, '3') << "record " << i;
        ASSERT_EQ(all[i].address, next) << "record " << i;
        ASSERT_LE(all[i].data.size(), 32u);
        // Records are full 32 bytes until a tail of shorter ones; once one short record appears,
        // no full one may follow.
        if (all[i].data.size() < 32)
            shortSizes.push_back(all[i].data.size());
        else
            EXPECT_TRUE(shortSizes.empty()) << "a full record after a short one, record " << i;
        // The identity block is text padded with NULs; everything around it is pseudo-random.
        if (all[i].address + all[i].data.size() <= block || all[i].address >= block + 448) {
            // Only records lying wholly below the block or wholly past its 448 bytes are counted;
            // a record that reaches into the block counts as neither.
            payloads.insert(all[i].data);
            ++outsideBlock;
        }
        next += static_cast<std::uint32_t>(all[i].data.size());
    }
    EXPECT_EQ(next - 1, 0x17FFFBu);
    EXPECT_EQ(shortSizes, (std::vector<std::size_t>{16, 8, 4}));
    // Not repetitive: every record carries other bytes, so a misplaced record shows.
    EXPECT_EQ(payloads.size(), outsideBlock);
    EXPECT_GT(outsideBlock, 15850u);
    EXPECT_NE(all[all.size() - 2].data, std::string(4, '\xFF'))
        << "the last word must be programmed";

    // The updater's reader must merge all records into one region from 0x104000 with length
    // 0x7BFFC, up to 0x17FFFB inclusive.
    const ReadPackage package(text);
    ASSERT_TRUE(package.image) << package.message;
    const auto regions = package.regions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].start, 0x104000u);
    EXPECT_EQ(regions[0].length, 0x17FFFCu - 0x104000u);
    // A second run must give the same bytes, so the pseudo-random data is fixed, not seeded per
    // run.
    EXPECT_EQ(generate({}), text) << "the output must not change between runs";
}

TEST_F(DemoPackage, IdentityBlockInEachLayout) {
    struct Field {
        std::uint32_t offset;
        std::string bytes; // exact field content (NUL padding included)
    };
    // A field's exact content: the text NUL-padded or cut to its fixed size, 16 bytes by default
    // and 4 for the config field.
    auto padded = [](std::string_view text, std::size_t size = 16) {
        std::string field(text);
        field.resize(size, '\0');
        return field;
    };
    // The 32-bit value as four little-endian bytes.
    auto word = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    struct Case {
        std::vector<std::string> options;
        std::vector<Field> fields;
        std::vector<std::uint32_t> absentNames; // offsets that must not name the maker or family
    };
    // The cases are the default layout, the default with every version option, "com" and "oldest".
    // The second case traces the formatting: "2.1RC3-45" becomes "V002.001RC03-045", --btl-min
    // "1.20" becomes "V001.020U", --btl-max "3.0" becomes "V003.000U", --minimum "1.5" becomes
    // "V001.005". The oldest layout keeps the names at 0x020 and 0x0E8 and version words at 0x038,
    // with RC3 as -3. Each of the other layouts must keep both names away from those two offsets.
    const Case cases[] = {
        {{},
         {{0x040, padded("LMR-Hallborn")},
          {0x080, padded("SWIFTPROBE")},
          {0x110, padded("", 4)},
          {0x120, padded("V002.000.000-371")},
          {0x190, padded("V001.000U")},
          {0x1A0, padded("V002.000U")},
          {0x1B0, padded("V002.000")}},
         {0x020, 0x0E8}},
        {{"--version", "2.1RC3-45", "--minimum", "1.5", "--btl-min", "1.20", "--btl-max", "3.0",
          "--config", "AB"},
         {{0x110, padded("AB", 4)},
          {0x120, padded("V002.001RC03-045")},
          {0x190, padded("V001.020U")},
          {0x1A0, padded("V003.000U")},
          {0x1B0, padded("V001.005")}},
         {0x020, 0x0E8}},
        {{"--layout", "com", "--version", "1.9.2-100", "--config", "XY"},
         {{0x040, padded("LMR-Hallborn")},
          {0x080, padded("SWIFTPROBE")},
          {0x100, padded("XY", 4)},
          {0x110, padded("V001.009.002-100")}},
         {0x020, 0x0E8}},
        {{"--layout", "oldest", "--version", "1.2RC3-4"},
         {{0x020, padded("SWIFTPROBE")},
          {0x0E8, padded("LMR-Hallborn")},
          {0x038, word(1) + word(2) + word(0xFFFFFFFD) + word(4)}},
         {0x080}},
    };
    for (const Case& c : cases) {
        // The options joined by spaces, only to label failure messages.
        std::string shown;
        for (const auto& o : c.options)
            shown += o + " ";
        const ReadPackage package(generate(c.options));
        ASSERT_TRUE(package.image) << shown << package.message;
        for (const Field& f : c.fields)
            EXPECT_EQ(package.bytes(block + f.offset, static_cast<std::uint32_t>(f.bytes.size())),
                      f.bytes)
                << shown << "at +0x" << std::hex << f.offset;
        for (std::uint32_t offset : c.absentNames) {
            EXPECT_NE(package.text(block + offset), "SWIFTPROBE") << shown;
            EXPECT_NE(package.text(block + offset), "LMR-Hallborn") << shown;
        }
        // The tag at +0x0B0 is checked by prefix only: "COM" when the second option is "com" (only
        // the com case), "LAN-PID" for the two default-layout cases; the oldest layout's tag is
        // not checked.
        const std::string tag = package.text(block + 0x0B0);
        if (c.options.size() > 1 && c.options[1] == "com") {
            EXPECT_EQ(tag.substr(0, 3), "COM");
        } else if (c.options.empty() || c.options[0] != "--layout") {
            EXPECT_EQ(tag.substr(0, 7), "LAN-PID");
        }
    }
}

// The TARVO Dosemeter's package: the application's 262,144 bytes and the identity block of
// fourteen 32-bit words, version 3.2.0.17, bootloaders 2.0 to 2.99, minimum 3.0.
TEST_F(DemoPackage, DosemeterHasItsTwoRegionsAndItsIdentityWords) {
    // Two regions: the application's 0x40000 bytes at 0x20000 and the 56-byte identity block of
    // fourteen words at 0xE4201000.
    const ReadPackage package(generate({"--product", "dosemeter"}));
    ASSERT_TRUE(package.image) << package.message;
    EXPECT_EQ(package.regions(),
              (std::vector<RegionSpan>{{0x00020000, 0x40000}, {0xE4201000, 56}}));
    // Reads the little-endian 32-bit word at `offset` in the identity block.
    const auto word = [&](std::uint32_t offset) {
        const std::string b = package.bytes(0xE4201000 + offset, 4);
        return static_cast<std::uint32_t>(
            static_cast<std::uint8_t>(b[0]) | static_cast<std::uint8_t>(b[1]) << 8 |
            static_cast<std::uint8_t>(b[2]) << 16 | static_cast<std::uint8_t>(b[3]) << 24);
    };
    // Offset and expected value pairs: version words 3, 2, 0, 17 at 0x08 to 0x14, config 0 at
    // 0x1C, bootloader 2.0 and 2.99 as two word pairs at 0x20 to 0x2C, minimum 3.0 at 0x30 and
    // 0x34. The words at 0x00, 0x04 and 0x18 are not checked.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> fields = {
        {0x08, 3}, {0x0C, 2}, {0x10, 0},  {0x14, 17}, {0x1C, 0}, {0x20, 2},
        {0x24, 0}, {0x28, 2}, {0x2C, 99}, {0x30, 3},  {0x34, 0}};
    for (const auto& [offset, value] : fields)
        EXPECT_EQ(word(offset), value) << "at +0x" << std::hex << offset;

    // With options: RC2 at 0x10 is stored as -2, little-endian FE FF 00 00; the config "XY" is
    // NUL-padded to a word; --btl-min "1.5" becomes words 1 and 5 at 0x20.
    const ReadPackage other(generate(
        {"--product", "dosemeter", "--version", "4.1RC2-9", "--btl-min", "1.5", "--config", "XY"}));
    ASSERT_TRUE(other.image) << other.message;
    EXPECT_EQ(other.bytes(0xE4201010, 4), std::string("\xFE\xFF\0\0", 4)) << "RC2 as -2";
    EXPECT_EQ(other.bytes(0xE420101C, 4), std::string("XY\0\0", 4));
    EXPECT_EQ(other.bytes(0xE4201020, 8), std::string("\x01\0\0\0\x05\0\0\0", 8));
}

// The meters' packages: the shipped data ranges (the Multimeter's with its gap), and the
// identity block of eight numbers with the bootloader limits less the family's offset.
TEST_F(DemoPackage, MetersHaveTheShapeOfTheirShippedPackages) {
    // Packs 16-bit values little-endian; eight values make the block's 16 checked bytes.
    auto numbers = [](std::initializer_list<std::uint16_t> values) {
        std::string out;
        for (const std::uint16_t v : values) {
            out += static_cast<char>(v);
            out += static_cast<char>(v >> 8);
        }
        return out;
    };
    struct Case {
        std::vector<std::string> options;
        std::vector<RegionSpan> regions;
        std::uint32_t block;
        std::string numbers;
    };
    // The multimeter's two regions end at 0x11FFFF and start again at 0x120100, leaving a 256-byte
    // gap; the "mas" block sits at 0x104100. The third case traces the options: "3.0RC2-9" becomes
    // 3, 0, 0xFFFE (RC2 as -2), 9; --btl-min "1.50" is stored as 50 and --btl-max "3.0" as 200,
    // each 100 below the value read as hundredths; --minimum "2.5" becomes 2, 5.
    const Case cases[] = {
        {{"--product", "multimeter"},
         {{0x104000, 0x1C000}, {0x120100, 0xFF00}},
         0x104040,
         numbers({2, 1, 0, 7, 100, 199, 1, 0})},
        {{"--product", "mas"},
         {{0x104000, 0x14000}},
         0x104100,
         numbers({2, 1, 0, 7, 200, 299, 1, 0})},
        {{"--product", "multimeter", "--version", "3.0RC2-9", "--minimum", "2.5", "--btl-min",
          "1.50", "--btl-max", "3.0"},
         {{0x104000, 0x1C000}, {0x120100, 0xFF00}},
         0x104040,
         numbers({3, 0, 0xFFFE, 9, 50, 200, 2, 5})},
    };
    for (const Case& c : cases) {
        const std::string text = generate(c.options);
        const std::vector<Record> all = records(text);
        ASSERT_GE(all.size(), 3u);
        EXPECT_EQ(all.front().data, "Firmware.s19");
        EXPECT_EQ(all.back().type, '7');
        const ReadPackage package(text);
        ASSERT_TRUE(package.image) << package.message;
        EXPECT_EQ(package.regions(), c.regions) << c.options[1];
        EXPECT_EQ(package.bytes(c.block, 16), c.numbers) << c.options[1];
        // The two 16-byte runs after the block must differ, so the data around it is not a
        // repeated fill.
        EXPECT_NE(package.bytes(c.block + 16, 16), package.bytes(c.block + 32, 16))
            << "data around the block";
    }
    // Each refusal must exit 2 with the usage text: "mas" with a layout or a config, the
    // multimeter with --btl-min "0.50", and "dosimeter", which is not the accepted product name
    // "dosemeter".
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"--product", "mas", "--layout", "current"},
          {"--product", "mas", "--config", "A"},
          {"--product", "multimeter", "--btl-min", "0.50"},
          {"--product", "dosimeter"}})
        EXPECT_NE(generate(refused, 2).find("usage: make-demo-package"), std::string::npos)
            << refused.back();
}

TEST_F(DemoPackage, RefusesOptionsItCannotHonour) {
    // Each option set must be refused with exit 2 and the usage text: combinations a layout or
    // product does not take, malformed or too-long values, an unknown option, an option without
    // its value and an unknown product.
    const std::vector<std::vector<std::string>> cases = {
        {"--layout", "com", "--minimum", "1.0"},
        {"--layout", "oldest", "--config", "A"},
        {"--layout", "newest"},
        {"--version", "2.0"},
        {"--version", "2.0.0-1000"},
        {"--config", "ABCDE"},
        {"--btl-min", "1.100"},
        {"--frobnicate", "1"},
        {"--version"},
        {"--product", "dosemeter", "--layout", "com"},
        {"--product", "dosemeter", "--btl-max", "7.0"},
        {"--product", "thermometer"},
    };
    for (const auto& options : cases) {
        const std::string err = generate(options, 2);
        EXPECT_NE(err.find("usage: make-demo-package"), std::string::npos) << options[0];
    }
}

} // namespace
} // namespace fwup::test
