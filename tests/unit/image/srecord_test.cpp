/*
 * Tests parseSRecords by building S-record text with correct counts and checksums and parsing it
 * with parse(). parse() copies the text into a buffer of exactly its length before calling
 * parseSRecords. Each check compares the result code (0 for accepted, -5 for refused), the message
 * naming the failing line, and what the FirmwareImage ends up holding. The table of cases covers
 * line endings, leading NUL and Ctrl-Z, bad characters, checksums, overlaps, address range and
 * truncation. The separate tests cover mixed address widths, every prefix of a good text, and a
 * large package in order.
 */
#include "image/firmware_image.h"
#include "image/srecord.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace fwup {
namespace {

// One record of the given type ('0'..'9') with a correct count and checksum.
std::string record(char type, std::uint32_t address, unsigned addressSize,
                   const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes;
    // The count covers the address bytes, the data bytes and the checksum byte; for good1 that is
    // 2 + 4 + 1 = 7.
    bytes.push_back(static_cast<std::uint8_t>(addressSize + data.size() + 1));
    // Writes the address most significant byte first, so 0x1000 with two bytes gives 0x10, 0x00;
    // any bytes above addressSize are dropped by the shift and cast.
    for (unsigned i = addressSize; i-- > 0;)
        bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    // The checksum is the ones' complement of the low byte of the sum of count, address and data;
    // for good1 the sum is 0x07+0x10+0x00+1+2+3+4 = 0x21, so the checksum is 0xDE and the record
    // reads S107100001020304DE.
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes)
        sum = static_cast<std::uint8_t>(sum + b);
    bytes.push_back(static_cast<std::uint8_t>(~sum));
    std::string text = std::string("S") + type;
    // Two hex digits plus the terminator that snprintf writes; %02X gives upper-case digits.
    char hex[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        text += hex;
    }
    return text;
}

// s1, s2 and s3 differ only in the record type and address width: 2, 3 and 4 bytes.
std::string s1(std::uint32_t address, std::vector<std::uint8_t> data) {
    return record('1', address, 2, data);
}
std::string s2(std::uint32_t address, std::vector<std::uint8_t> data) {
    return record('2', address, 3, data);
}
std::string s3(std::uint32_t address, std::vector<std::uint8_t> data) {
    return record('3', address, 4, data);
}

// header is an S0 record carrying three bytes; its length is 14 characters, which the prefix test
// relies on.
const std::string header = record('0', 0, 2, {'h', 'd', 'r'});
const std::string end9 = record('9', 0, 2, {});
// good1 stores 4 bytes at 0x1000 and good3 stores 2 bytes at 0x08000000, which is why texts
// holding both expect 6 stored bytes.
const std::string good1 = s1(0x1000, {1, 2, 3, 4});
const std::string good3 = s3(0x08000000, {0xAA, 0xBB});

// Starts at index 1 so the leading 'S' stays upper-case while the hex digits A..F become
// lower-case.
std::string lowerCaseDigits(std::string text) {
    for (std::size_t i = 1; i < text.size(); ++i) {
        text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
    return text;
}

std::string withWrongChecksum(std::string text) {
    // Any last digit changes: '0' becomes '1' and anything else becomes '0'; good1's checksum DE
    // turns into D0.
    text.back() = text.back() == '0' ? '1' : '0';
    return text;
}

// The text lives in a buffer of exactly its length, so that AddressSanitizer catches any read
// at or past the end.
struct Parsed {
    int result;
    std::string message;
    // A fresh image for each parse, so the stored sizes never include bytes from another case.
    std::unique_ptr<FirmwareImage> image;
};

Parsed parse(const std::string& text) {
    Parsed parsed{0, {}, FirmwareImage::create()};
    // An empty text still gets a one-byte buffer, but the length passed stays 0; the buffer has no
    // terminating NUL, so only the length bounds the read.
    auto exact = std::make_unique<char[]>(text.size() + (text.empty() ? 1 : 0));
    std::copy(text.begin(), text.end(), exact.get());
    parsed.result = parseSRecords(*parsed.image, exact.get(), text.size(), parsed.message);
    return parsed;
}

struct ReaderCase {
    const char* name;
    std::string text;
    std::string message; // empty: accepted
    // Bytes stored even when the text is refused: records on lines before the failing one remain
    // in the image, for example 6 in ChecksumErrorOnLine4.
    std::uint32_t stored;
};

// Lets gtest print a failing case by its name instead of dumping the whole struct.
void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

class ReaderCases : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderCases, ResultMessageAndStoredBytes) {
    const ReaderCase& c = GetParam();
    Parsed parsed = parse(c.text);
    // Every refusal in the table is expected to return -5, whatever the message.
    EXPECT_EQ(parsed.result, c.message.empty() ? 0 : -5);
    EXPECT_EQ(parsed.message, c.message);
    EXPECT_EQ(parsed.image->totalSize(), c.stored);
}

using namespace std::string_literals;

// The lambda names each instantiated case by its name field. The table shows that a CR LF or LF CR
// pair counts as one line end, while a second line end makes a blank line that is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderCases,
    testing::Values(
        ReaderCase{"Empty", "", "", 0}, ReaderCase{"LeadingNul", "\0"s + good1, "", 0},
        ReaderCase{"LeadingCtrlZ", "\x1A" + good1, "", 0},
        ReaderCase{"NoFinalLineEnd", header + "\r\n" + good1, "", 4},
        ReaderCase{"CrLf", header + "\r\n" + good1 + "\r\n" + good3 + "\r\n" + end9 + "\r\n", "",
                   6},
        ReaderCase{"LfOnly", good1 + "\n" + good3 + "\n", "", 6},
        ReaderCase{"CrOnly", good1 + "\r" + good3 + "\r", "", 6},
        ReaderCase{"LfCrIsOneLineEnd", good1 + "\n\r" + good3, "", 6},
        ReaderCase{"BlankLine", good1 + "\r\n\r\n" + good3, "Error in line 2: Unexpected character",
                   4},
        ReaderCase{"TripleLineEnd", good1 + "\n\n\n" + good3,
                   "Error in line 2: Unexpected character", 4},
        ReaderCase{"NulAfterRecordEndsText", good1 + "\0garbage"s, "", 4},
        ReaderCase{"CtrlZAfterLineEnd", good1 + "\r\n\x1Agarbage", "", 4},
        ReaderCase{"LowerCaseS", "s" + good1.substr(1), "Error in line 1: Unexpected character", 0},
        ReaderCase{"LowerCaseHex", lowerCaseDigits(s1(0xABC0, {0xDE, 0xAD, 0xBE, 0xEF})), "", 4},
        ReaderCase{"ControlTypeCharacter", "S\t03000000", "Error in line 1: Unexpected character",
                   0},
        ReaderCase{"HighTypeCharacter",
                   "S\x80"
                   "03000000",
                   "Error in line 1: Unexpected character", 0},
        ReaderCase{"OddTypeStoresNothing", record('Z', 0x1234, 2, {1, 2}), "", 0},
        ReaderCase{"HeaderCountAndEndRecords",
                   header + "\n" + record('5', 1, 2, {}) + "\n" + record('7', 0, 4, {}) + "\n" +
                       record('8', 0, 3, {}) + "\n" + end9,
                   "", 0},
        ReaderCase{"BadHexInCount", "S1G3", "Error in line 1: Expected Hex character : 0..9, A..F",
                   0},
        ReaderCase{"NulInsideRecord", good1.substr(0, 6) + "\0"s + good1.substr(7),
                   "Error in line 1: Expected Hex character : 0..9, A..F", 0},
        ReaderCase{"ChecksumErrorStoresNothing", withWrongChecksum(good1),
                   "Error in line 1: Checksum error !", 0},
        ReaderCase{"ChecksumErrorInHeader", withWrongChecksum(header),
                   "Error in line 1: Checksum error !", 0},
        ReaderCase{"ChecksumErrorOnLine4",
                   header + "\n" + good1 + "\r\n" + good3 + "\r" +
                       withWrongChecksum(s1(0x2000, {9})),
                   "Error in line 4: Checksum error !", 6},
        ReaderCase{"RepeatedRecord", good3 + "\r\n" + good3 + "\r\n",
                   "Error in line 2: Areas overlap", 2},
        ReaderCase{"OverlappingRecords", s1(0x100, {1, 2, 3, 4}) + "\n" + s1(0x103, {5}),
                   "Error in line 2: Areas overlap", 4},
        ReaderCase{"JunkAfterRecord", good1 + " \r\n", "Error in line 1: Expected CR or LF", 4},
        ReaderCase{"ExtraDigitAfterRecord", good1 + "0\n", "Error in line 1: Expected CR or LF", 4},
        ReaderCase{"CountTooSmallForAddress", "S1020AF3", "Error in line 1: Record too short", 0},
        ReaderCase{"S3CountTooSmall", record('3', 0, 3, {}), "Error in line 1: Record too short",
                   0},
        ReaderCase{"AddressOnlyRecordHoldsNoData", s1(0x1000, {}), "", 0},
        ReaderCase{"DataPastTopAddress", s3(0xFFFFFFFE, {1, 2, 3}),
                   "Error in line 1: Address out of range", 0},
        ReaderCase{"DataEndingAtTopAddress", s3(0xFFFFFFFE, {1, 2}), "", 2},
        ReaderCase{"CutInsideRecord", good1.substr(0, 9), "Error in line 1: Unexpected end of text",
                   0},
        ReaderCase{"OnlyS", good1 + "\nS", "Error in line 2: Unexpected end of text", 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SRecordReader, MixedAddressWidthsLandAtTheirAddresses) {
    // The S1 data ends at 0xFFFF and the S2 record at 0x010000 continues it, so those form one
    // region; 0xABCDEF and 0x89ABCDEF each add one more, for 3.
    Parsed parsed = parse(s1(0xFFFE, {0x11, 0x22}) + "\n" + s2(0xABCDEF, {0x33}) + "\n" +
                          s3(0x89ABCDEF, {0x44}) + "\n" + s2(0x010000, {0x55}) + "\n");
    ASSERT_EQ(parsed.result, 0) << parsed.message;
    FirmwareImage& image = *parsed.image;
    EXPECT_EQ(image.byteAt(0xFFFE), 0x11);
    EXPECT_EQ(image.byteAt(0xFFFF), 0x22);
    EXPECT_EQ(image.byteAt(0x010000), 0x55); // joins the S1 data
    EXPECT_EQ(image.byteAt(0xABCDEF), 0x33);
    EXPECT_EQ(image.byteAt(0x89ABCDEF), 0x44);
    EXPECT_EQ(image.regionCount(), 3u);
}

// Every prefix of a good text either parses (it ends at a record boundary) or is refused with
// "Unexpected end of text"; no prefix may be read past its end.
TEST(SRecordReader, EveryCutOfGoodTextIsSafe) {
    const std::string text = header + "\r\n" + good1 + "\r\n" + good3 + "\n" + end9;
    // boundary[pos] marks the prefix lengths that must parse; boundary[0] is the empty text.
    std::vector<bool> boundary(text.size() + 1, false);
    boundary[0] = true;
    for (std::size_t pos = 0; pos <= text.size(); ++pos) {
        // For example, header fills positions 0..13: cut 14 ends before '\r' and cuts 15 and 16
        // end after a line end, so all three parse; cut 17 ends on a lone 'S' and must be refused.
        const bool recordEnds = pos == text.size() || text[pos] == '\r' || text[pos] == '\n';
        const bool lineEndBefore = pos > 0 && (text[pos - 1] == '\r' || text[pos - 1] == '\n');
        if (recordEnds || lineEndBefore) boundary[pos] = true;
    }
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        Parsed parsed = parse(text.substr(0, cut));
        if (boundary[cut]) {
            EXPECT_EQ(parsed.result, 0) << "cut " << cut << ": " << parsed.message;
        } else {
            // Every prefix that is not a boundary must be refused with -5 and the "Unexpected end
            // of text" message.
            EXPECT_EQ(parsed.result, -5) << "cut " << cut;
            EXPECT_NE(parsed.message.find("Unexpected end of text"), std::string::npos)
                << "cut " << cut << ": " << parsed.message;
        }
    }
}

TEST(SRecordReader, LargePackageInOrder) {
    std::string text = header + "\r\n";
    std::vector<std::uint8_t> data(32);
    const std::uint32_t records = 8192;
    // Each record starts 32 bytes after the previous one, so all 8192 records join into a single
    // region of 262144 bytes.
    for (std::uint32_t i = 0; i < records; ++i) {
        for (std::uint32_t j = 0; j < 32; ++j)
            data[j] = static_cast<std::uint8_t>(i * 3 + j);
        text += s3(0x08000000 + 32 * i, data) + "\r\n";
    }
    // An S7 record ends the package; it carries only an address and stores no bytes.
    text += record('7', 0x08000000, 4, {}) + "\r\n";
    Parsed parsed = parse(text);
    ASSERT_EQ(parsed.result, 0) << parsed.message;
    EXPECT_EQ(parsed.image->totalSize(), records * 32);
    EXPECT_EQ(parsed.image->regionCount(), 1u);
    // Record 100 at offset 5 holds (300 + 5) & 0xFF = 49, at address 0x08000000 + 3205.
    EXPECT_EQ(parsed.image->byteAt(0x08000000 + 32 * 100 + 5), (100 * 3 + 5) & 0xFF);
}

} // namespace
} // namespace fwup
