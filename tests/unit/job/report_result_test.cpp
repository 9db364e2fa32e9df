/*
 * Checks reportResult against a table of result codes for two tables: the shared one (RS and CDC)
 * and the HID one. Each row gives the class both calls must return and the single message expected
 * when show is 1; with show 0 the same class must come back and nothing may be shown. The rows
 * cover several kinds of code: negative program codes that read alike in both tables, device codes
 * that differ per table, codes without text that fall back to "Unknown error", and status bytes
 * 0x80 to 0xFF that are reported in decimal as device errors. A last test checks that RsDriver and
 * HidDriver each classify by their own table.
 */
#include "driver/hid_driver.h"
#include "driver/report_result.h"
#include "driver/rs_driver.h"
#include "support/driver_bench.h"
#include "support/message_capture.h"

#include <gtest/gtest.h>
#include <string>

namespace fwup {
namespace {

// One row: the table, code and two values passed to reportResult, the class both calls must
// return, and the text expected when show is 1.
struct ResultCase {
    ResultTable table;
    int code;
    std::uint32_t value1;
    std::uint32_t value2;
    int expectedClass;
    const char* message; // "" when nothing is shown
};

// Passed as the last argument of every call; of all the expected texts, only the Crc mismatch
// shows it, as FILE=1A2B.
constexpr std::uint32_t fileChecksum = 0x1A2B;
// Short aliases keep each row on one line; the name generator tells the two tables apart by
// comparing a row's table with S.
constexpr auto S = ResultTable::shared;
constexpr auto H = ResultTable::hid;

class ReportResultTest : public ::testing::TestWithParam<ResultCase> {};

TEST_P(ReportResultTest, ClassAndMessage) {
    const ResultCase& c = GetParam();
    test::MessageCapture capture;

    // The class must not depend on show: the same expectation is checked for show 0 and show 1.
    EXPECT_EQ(reportResult(c.table, c.code, c.value1, c.value2, 0, fileChecksum), c.expectedClass);
    EXPECT_TRUE(capture.shown().empty()) << "show 0 never shows anything";

    // With show 1, a row with text must produce exactly one message, with an empty caption and
    // owned by the main window; a row with "" must produce none, as code 0 does in both tables.
    EXPECT_EQ(reportResult(c.table, c.code, c.value1, c.value2, 1, fileChecksum), c.expectedClass);
    const auto shown = capture.shown();
    if (std::string(c.message).empty()) {
        EXPECT_TRUE(shown.empty());
    } else {
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.message);
        EXPECT_EQ(shown[0].caption, "");
        EXPECT_EQ(shown[0].owner, MessageOwner::mainWindow);
    }
}

// In the expected texts, addresses and values print as uppercase hex without leading zeros.
// Verify-failed and not-blank keep only the low byte of value2 (0x1234 shows 34, 0xFF00 shows 0),
// while the Crc target prints all 32 bits (0xFFFFFFFF).
INSTANTIATE_TEST_SUITE_P(
    AllCodes, ReportResultTest,
    ::testing::Values(
        // RS and CDC.
        ResultCase{S, 0, 1, 2, 0, ""},
        ResultCase{S, 1, 0xABCDEF, 0, 1, "Illegal address [ABCDEF]\r\n"},
        ResultCase{S, 2, 0x104000, 0x7F, 1, "Error occurred [7F on address 104000]\r\n"},
        ResultCase{S, 3, 0x104000, 0x1234, 1, "Verify failed [34 at address 104000]\r\n"},
        ResultCase{S, 4, 0, 0, 1, "Unknown error\r\n"},
        ResultCase{S, 7, 0, 0, 1, "Unknown error\r\n"},
        ResultCase{S, 9, 0, 0, 1, "Unknown error\r\n"},
        ResultCase{S, 10, 0, 0, 2, "Protocol invalid command\r\n"},
        ResultCase{S, 11, 0, 0, 2, "Protocol invalid parameters\r\n"},
        ResultCase{S, 12, 0, 0, 2, "Protocol invalid length\r\n"},
        ResultCase{S, 13, 0, 0, 1, "Unknown error\r\n"},
        ResultCase{S, -1, 0, 0, 1, "Job has been canceled\r\n"},
        ResultCase{S, -2, 0, 0, 1, "Data file not found!\r\n"},
        ResultCase{S, -3, 0, 0, 2, "IO write failure\r\n"},
        ResultCase{S, -4, 0, 0, 2, "IO read failure\r\n"},
        ResultCase{S, -5, 0x104000, 0x12345678, 1, "Target not blank [78 at address 104000]\r\n"},
        ResultCase{S, -6, 0, 0xD278, 1, "Crc does not match [TARGET=D278] [FILE=1A2B]\r\n"},
        ResultCase{S, -7, 0, 0, 3, "Target is locked\r\n"},
        ResultCase{S, -10, 0, 0, 1, "Unknown error\r\n"},
        ResultCase{S, -128, 0, 0, 1, "Unknown error\r\n"},
        // Status bytes with their high bit set are device errors, never program codes.
        ResultCase{S, 0x80, 0, 0, 1, "device error 128\r\n"},
        ResultCase{S, 0xF9, 0, 0, 1, "device error 249\r\n"}, // not -7, locked
        ResultCase{S, 0xFF, 0, 0, 1, "device error 255\r\n"}, // not -1, cancelled
        ResultCase{S, 0x100, 0, 0, 1, "Unknown error\r\n"},
        // HID: own device codes, the same program codes.
        ResultCase{H, 0, 1, 2, 0, ""}, ResultCase{H, 1, 0, 0, 2, "Protocol invalid command\r\n"},
        ResultCase{H, 2, 0, 0, 2, "Protocol invalid parameters\r\n"},
        ResultCase{H, 3, 0, 0, 2, "Protocol invalid length\r\n"},
        ResultCase{H, 4, 0, 0, 2, "Protocol not all data received\r\n"},
        ResultCase{H, 5, 0x104000, 0x7F, 1, "Error occurred [7F on address 104000]\r\n"},
        ResultCase{H, 6, 0, 0, 1, "Unknown error\r\n"},
        ResultCase{H, 10, 0, 0, 1, "Unknown error\r\n"},
        ResultCase{H, 11, 0, 0, 1, "Unknown error\r\n"},
        ResultCase{H, 12, 0, 0, 1, "Unknown error\r\n"},
        ResultCase{H, -1, 0, 0, 1, "Job has been canceled\r\n"},
        ResultCase{H, -2, 0, 0, 1, "Data file not found!\r\n"},
        ResultCase{H, -3, 0, 0, 2, "IO write failure\r\n"},
        ResultCase{H, -4, 0, 0, 2, "IO read failure\r\n"},
        ResultCase{H, -5, 0x10, 0xFF00, 1, "Target not blank [0 at address 10]\r\n"},
        ResultCase{H, -6, 0, 0xFFFFFFFF, 1, "Crc does not match [TARGET=FFFFFFFF] [FILE=1A2B]\r\n"},
        ResultCase{H, -7, 0, 0, 3, "Target is locked\r\n"},
        ResultCase{H, -10, 0, 0, 1, "Unknown error\r\n"},
        ResultCase{H, 0xF9, 0, 0, 1, "device error 249\r\n"},
        ResultCase{H, 0xFC, 0, 0, 1, "device error 252\r\n"}), // not -4, an IO failure
    [](const auto& info) {
        // Names read like shared_minus5 or hid_249: the minus sign is spelled out because gtest
        // names allow no '-', and each table lists a code once, which keeps the names unique as
        // gtest requires.
        const int code = info.param.code;
        return std::string(info.param.table == S ? "shared_" : "hid_") + (code < 0 ? "minus" : "") +
               std::to_string(code < 0 ? -code : code);
    });

// Each driver classifies by its bootloader's table: code 1 is an illegal address over RS, an
// invalid command over HID.
TEST(ReportResultVariants, DriversUseTheirTables) {
    test::DriverBench bench;
    RsDriver rs(bench.context);
    HidDriver hid(bench.context);
    test::MessageCapture capture;
    // The member form takes code, value1, value2 and show, and the driver supplies the table; with
    // show 1, both calls add a message, in call order.
    EXPECT_EQ(rs.reportResult(1, 0x20, 0, 1), 1);
    EXPECT_EQ(hid.reportResult(1, 0x20, 0, 1), 2);
    const auto shown = capture.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Illegal address [20]\r\n");
    EXPECT_EQ(shown[1].text, "Protocol invalid command\r\n");
    // resultText returns the text alone, without the trailing CR LF that the shown message
    // carries.
    EXPECT_EQ(hid.resultText(5, 0x104000, 0x7F, 0), "Error occurred [7F on address 104000]");
}

} // namespace
} // namespace fwup
