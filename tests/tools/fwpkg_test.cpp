// fwpkg against an independent S-record implementation (srec_cat): files srec_cat writes from
// binary inputs must read back as the same bytes and the same regions.
#include "image/checksum.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"
#include "support/srecord_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace fwup::test {
namespace {

// A run of random bytes written to a binary file and loaded by srec_cat at `address`.
struct Piece {
    std::uint32_t address;
    std::uint32_t size;
};

// An inclusive address range that fwpkg info must report as one region.
struct Region {
    std::uint32_t first;
    std::uint32_t last;
};

enum class LineEnd { lf, crlf, cr };

// One parameterised case: the srec_cat output options, the line ending fwpkg reads, the regions
// expected after reading, and an optional fill.
struct SrecCase {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<std::string> outputOptions;
    LineEnd lineEnd;
    std::vector<Region> regions;
    std::vector<std::string> fill; // optional srec_cat fill filter over the pieces: value start end
};

const std::vector<SrecCase>& srecCases() {
    // The regions follow from the pieces: 3000 = 0xBB8 bytes at 0x0100 end at 0x0CB7; pieces of
    // 100 at 0x2000 and 50 at 0x2064 touch and merge into 0x2000 to 0x2095; in the partly filled
    // case the 0xAA fill from 0x1043E8 up to 0x104600 (end exclusive) extends the first piece's
    // region to 0x1045FF but leaves a gap before 0x104800.
    static const std::vector<SrecCase> cases = {
        {"S1_16bit_16perLine",
         {{0x0100, 3000}},
         {"-address-length=2", "-obs=16"},
         LineEnd::lf,
         {{0x0100, 0x0CB7}},
         {}},
        {"S2_gap_crlf",
         {{0x010000, 5000}, {0x012345, 100}},
         {"-address-length=3", "-obs=32", "-CRLF"},
         LineEnd::crlf,
         {{0x010000, 0x011387}, {0x012345, 0x0123A8}},
         {}},
        {"S3_top_of_address_space",
         {{0xFFFFF000, 4096}},
         {"-address-length=4", "-obs=240"},
         LineEnd::lf,
         {{0xFFFFF000, 0xFFFFFFFF}},
         {}},
        {"S3_partly_filled_gap_cr",
         {{0x104000, 1000}, {0x104800, 1000}},
         {"-address-length=4", "-obs=64"},
         LineEnd::cr,
         {{0x104000, 0x1045FF}, {0x104800, 0x104BE7}},
         {"0xAA", "0x1043E8", "0x104600"}},
        {"S2_touching_pieces_odd_lines",
         {{0x2000, 100}, {0x2064, 50}},
         {"-address-length=3", "-obs=7"},
         LineEnd::lf,
         {{0x2000, 0x2095}},
         {}},
    };
    return cases;
}

// Prints as "0x" plus uppercase hex from a 64-bit value, so the exclusive end 0x100000000 still
// prints.
std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// The line fwpkg info must print per region: first, last, and the inclusive byte count last -
// first + 1.
std::string regionLine(const Region& r) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%08X 0x%08X %u\n", r.first, r.last, r.last - r.first + 1);
    return text;
}

class FwpkgVersusSrecCat : public ::testing::TestWithParam<SrecCase> {
protected:
    // A missing srec_cat skips the test, but with FWUP_REQUIRE_ALL set it fails instead.
    void SetUp() override {
        if (std::string(SREC_CAT).empty() || !std::filesystem::exists(SREC_CAT)) {
            // A test that cannot run is a failure where everything must run (CI).
            if (std::getenv("FWUP_REQUIRE_ALL")) FAIL() << "srec_cat is not installed";
            GTEST_SKIP() << "srec_cat is not installed";
        }
    }
    ScratchDir dir;
};

TEST_P(FwpkgVersusSrecCat, BytesAndRegionsMatch) {
    const SrecCase& c = GetParam();
    // The seed comes from the case's piece count and first address, so each case gets fixed data
    // that differs between cases.
    std::mt19937 random(static_cast<unsigned>(c.pieces.size() * 7919 + c.pieces[0].address));
    std::vector<std::string> write = {SREC_CAT};
    // With a fill, the pieces are grouped in parentheses so that -fill works on their combined
    // input.
    if (!c.fill.empty()) write.push_back("(");
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        std::string bytes(c.pieces[i].size, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        const std::string name = dir.file("piece" + std::to_string(i) + ".bin");
        writeFileBytes(name, bytes);
        write.insert(write.end(), {name, "-binary", "-offset", hex(c.pieces[i].address)});
    }
    if (!c.fill.empty()) write.insert(write.end(), {")", "-fill", c.fill[0], c.fill[1], c.fill[2]});
    const std::string lfFile = dir.file("lf.srec");
    // The output is Motorola S-records, with the case's options choosing the address length, the
    // bytes per record (-obs) and CR LF endings.
    write.insert(write.end(), {"-o", lfFile, "-motorola"});
    write.insert(write.end(), c.outputOptions.begin(), c.outputOptions.end());
    ASSERT_EQ(runProgram(write).exitCode, 0);

    // srec_cat does not read back CR-only text: it reads the LF twin, fwpkg the CR variant.
    std::string file = lfFile;
    if (c.lineEnd == LineEnd::cr) {
        std::string text = readFileBytes(lfFile);
        std::replace(text.begin(), text.end(), '\n', '\r');
        file = dir.file("cr.srec");
        writeFileBytes(file, text);
    }
    if (c.lineEnd == LineEnd::crlf) {
        ASSERT_NE(readFileBytes(file).find("\r\n"), std::string::npos);
    }

    const RunResult info = runProgram({FWPKG, "info", file});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    std::string expectedInfo;
    std::uint64_t total = 0;
    // The expected info output is one line per region, then "total" with the summed sizes, then
    // the SHA-256 of the file fwpkg read (the CR copy in the CR case).
    for (const Region& r : c.regions) {
        expectedInfo += regionLine(r);
        total += r.last - r.first + 1;
    }
    expectedInfo += "total " + std::to_string(total) + "\n";
    // The file's SHA-256, as sha256sum gives it.
    const RunResult sum = runProgram({"/usr/bin/sha256sum", file});
    ASSERT_EQ(sum.exitCode, 0) << sum.err;
    expectedInfo += "sha256 " + sum.out.substr(0, 64) + "\n";
    EXPECT_EQ(info.out, expectedInfo);

    // The whole data with a margin of gap on both sides (where the address space has room).
    const std::uint64_t start =
        std::max<std::int64_t>(0, std::int64_t{c.regions.front().first} - 16);
    const std::uint64_t end =
        std::min<std::uint64_t>(0x100000000, std::uint64_t{c.regions.back().last} + 17);
    // srec_cat fills every gap in the window with 0xFF, shifts the window down to address 0 when
    // it does not start there, and writes raw binary to stdout.
    std::vector<std::string> reference = {SREC_CAT, lfFile,     "-motorola", "-fill",
                                          "0xFF",   hex(start), hex(end)};
    if (start > 0) reference.insert(reference.end(), {"-offset", "-" + hex(start)});
    reference.insert(reference.end(), {"-o", "-", "-binary"});
    const RunResult expected = runProgram(reference);
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    // The size check ensures the fill covered the whole window, so any difference with fwpkg below
    // is in the bytes, not the extent.
    ASSERT_EQ(expected.out.size(), end - start);

    // fwpkg bin takes a start and a length, not an end, and must match byte for byte with nothing
    // on stderr.
    const RunResult bin = runProgram({FWPKG, "bin", file, hex(start), std::to_string(end - start)});
    ASSERT_EQ(bin.exitCode, 0) << bin.err;
    EXPECT_TRUE(bin.out == expected.out) << "fwpkg bin differs from srec_cat -binary";
    EXPECT_EQ(bin.err, "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, FwpkgVersusSrecCat, ::testing::ValuesIn(srecCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class Fwpkg : public ::testing::Test {
protected:
    // "abc" at 0x1000 and "de" at 0x1010: the gap between them reads as 0xFF.
    std::string sampleFile() {
        // The sample file gives a known gap at 0x1003 to 0x100F for the CRC and bin tests.
        const std::string path = dir.file("sample.s19");
        writeFileBytes(path, sRecordText({{0x1000, {'a', 'b', 'c'}}, {0x1010, {'d', 'e'}}}));
        return path;
    }
    ScratchDir dir;
};

TEST_F(Fwpkg, ChecksumsFollowTheBootloaderVectors) {
    const std::string file = sampleFile();
    // One running CRC over several ranges: "ab" then "c" is the CRC of "abc".
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::uint8_t gapped[] = {'c', 0xFF, 0xFF};
    char withGap[16];
    // Expected CRC-16 for 0x1002 to 0x1004: 'c' and then two gap bytes read as 0xFF, run from the
    // seed 0xFFFF.
    std::snprintf(withGap, sizeof withGap, "0x%04X\n", crc16Update(0xFFFF, gapped));
    // The second case gives its start in decimal (4096 = 0x1000) and splits "abc" into (0x1000, 2)
    // and (0x1002, 1), so the same 0xD278 proves one CRC runs on across the ranges.
    const Case cases[] = {
        {{"crc16", file, "0x1000", "3"}, "0xD278\n"},
        {{"crc16", file, "4096", "2", "0x1002", "1"}, "0xD278\n"},
        {{"crc16", file, "0x1002", "3"}, withGap},
        {{"crc32", file, "0x1000", "3"}, "0xCA6598D0\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {FWPKG};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = runProgram(argv);
        EXPECT_EQ(r.exitCode, 0) << c.args[0] << " " << c.args[2];
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[2];
    }
}

TEST_F(Fwpkg, BinFillsGapsAndEmptyRangesGiveNothing) {
    const std::string file = sampleFile();
    // 0x17 = 23 bytes from 0x0FFE: 2 gap bytes, "abc", 13 gap bytes to 0x100F, "de", then 3 gap
    // bytes up to 0x1014.
    RunResult r = runProgram({FWPKG, "bin", file, "0x0FFE", "0x17"});
    ASSERT_EQ(r.exitCode, 0);
    std::string expected = "\xFF\xFF"
                           "abc" +
                           std::string(13, '\xFF') + "de" + std::string(3, '\xFF');
    EXPECT_TRUE(r.out == expected);
    // A zero length is accepted with exit 0 and writes nothing.
    r = runProgram({FWPKG, "bin", file, "0x1000", "0"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(Fwpkg, ReaderErrorGoesToStderrWithExitOne) {
    std::string text = sRecordText({{0x1000, std::vector<std::uint8_t>(64, 0x11)}});
    // Third line (second data record): spoil its checksum.
    std::size_t line3 = text.find("\r\n", text.find("\r\n") + 2) + 2;
    std::size_t end3 = text.find("\r\n", line3);
    // The last character before CR LF is the checksum's low hex digit; any digit but '0' becomes
    // '0' and '0' becomes '1', so it always changes.
    text[end3 - 1] = text[end3 - 1] == '0' ? '1' : '0';
    const std::string file = dir.file("bad.s19");
    writeFileBytes(file, text);

    for (const char* command : {"info", "bin"}) {
        std::vector<std::string> argv = {FWPKG, command, file};
        if (std::string(command) == "bin") argv.insert(argv.end(), {"0x1000", "16"});
        const RunResult r = runProgram(argv);
        EXPECT_EQ(r.exitCode, 1) << command;
        EXPECT_NE(r.err.find("Error in line 3: Checksum error !"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << command;
    }
    // An unreadable file also exits 1, with its path in the message.
    const RunResult missing = runProgram({FWPKG, "info", dir.file("absent.s19")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("absent.s19"), std::string::npos);
}

TEST_F(Fwpkg, UsageErrorsExitTwoWithUsage) {
    const std::string file = sampleFile();
    // Each argument list is malformed: no command, no file, an unknown command, extra or missing
    // numbers, number text that does not parse, a negative start, a length of 2^32, a range past
    // the top of the address space, and CRC argument counts not accepted. Each must exit 2 with
    // the usage text and nothing on stdout.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"info"},
        {"dump", file},
        {"info", file, "0"},
        {"bin", file, "0x1000"},
        {"bin", file, "0x1000", "12x"},
        {"bin", file, "0x", "1"},
        {"bin", file, "-1", "1"},
        {"bin", file, "0x1000", "0x100000000"},
        {"bin", file, "0xFFFFFFFF", "2"},
        {"crc16", file, "0", "1", "2"},
        {"crc32", file, "0", "1", "2", "3"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv = {FWPKG};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult r = runProgram(argv);
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        EXPECT_EQ(r.exitCode, 2) << shown;
        EXPECT_NE(r.err.find("usage: fwpkg"), std::string::npos) << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
    // The last byte of the address space is a valid range of its own.
    EXPECT_EQ(runProgram({FWPKG, "bin", file, "0xFFFFFFFF", "1"}).out, "\xFF");
}

} // namespace
} // namespace fwup::test
