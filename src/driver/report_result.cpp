/*
 * Turns a job result code into its outcome class and the user's message by looking it up in one
 * table. Each row gives a code, the driver tables it belongs to, a printf format, which numbers
 * fill that format, and the class. findRow picks the row, resultMessage fills in the numbers its
 * Args names, and reportResult optionally shows that text in a box before returning the class. The
 * same code can mean different things per table: 1 is an illegal address in the shared table but
 * an invalid command in the HID one.
 */
#include "driver/report_result.h"

#include "platform/message_box.h"

#include <cstdio>

namespace fwup {

namespace {

// Which numbers fill a message's number places.
enum class Args { none, code, value1, value2Value1, lowByteValue2Value1, value2FileChecksum };

// Which variants a row belongs to.
enum Variants : unsigned { sharedOnly = 1, hidOnly = 2, both = sharedOnly | hidOnly };

// variants is a bitmask of Variants; resultClass is one of the outcome constants.
struct ResultRow {
    int code;
    unsigned variants;
    const char* text;
    Args args;
    int resultClass;
};

// Device codes are positive and differ per variant; program codes are negative and common.
constexpr ResultRow resultRows[] = {
    {0, both, "", Args::none, outcome::success},
    {1, sharedOnly, "Illegal address [%X]\r\n", Args::value1, outcome::failure},
    {2, sharedOnly, "Error occurred [%X on address %X]\r\n", Args::value2Value1, outcome::failure},
    {3, sharedOnly, "Verify failed [%X at address %X]\r\n", Args::lowByteValue2Value1,
     outcome::failure},
    {10, sharedOnly, "Protocol invalid command\r\n", Args::none, outcome::communicationFault},
    {11, sharedOnly, "Protocol invalid parameters\r\n", Args::none, outcome::communicationFault},
    {12, sharedOnly, "Protocol invalid length\r\n", Args::none, outcome::communicationFault},
    {1, hidOnly, "Protocol invalid command\r\n", Args::none, outcome::communicationFault},
    {2, hidOnly, "Protocol invalid parameters\r\n", Args::none, outcome::communicationFault},
    {3, hidOnly, "Protocol invalid length\r\n", Args::none, outcome::communicationFault},
    {4, hidOnly, "Protocol not all data received\r\n", Args::none, outcome::communicationFault},
    {5, hidOnly, "Error occurred [%X on address %X]\r\n", Args::value2Value1, outcome::failure},
    {-1, both, "Job has been canceled\r\n", Args::none, outcome::failure},
    {-2, both, "Data file not found!\r\n", Args::none, outcome::failure},
    {-3, both, "IO write failure\r\n", Args::none, outcome::communicationFault},
    {-4, both, "IO read failure\r\n", Args::none, outcome::communicationFault},
    {-5, both, "Target not blank [%X at address %X]\r\n", Args::lowByteValue2Value1,
     outcome::failure},
    {-6, both, "Crc does not match [TARGET=%X] [FILE=%X]\r\n", Args::value2FileChecksum,
     outcome::failure},
    {-7, both, "Target is locked\r\n", Args::none, outcome::targetLocked},
};

// Its code field is never compared, since it is returned only after the search fails.
constexpr ResultRow unknownRow{0, both, "Unknown error\r\n", Args::none, outcome::failure};

// Device status codes with the high bit of their byte set: no table names them, and they are
// device errors, never read as the program's own (negative) codes.
constexpr ResultRow highDeviceRow{0, both, "device error %u\r\n", Args::code, outcome::failure};
constexpr int firstHighDeviceCode = 0x80;
constexpr int lastDeviceCode = 0xFF;

const ResultRow& findRow(ResultTable table, int code) {
    // A row marked both has both bits set, so it matches under either table.
    const unsigned variant = table == ResultTable::hid ? hidOnly : sharedOnly;
    for (const ResultRow& row : resultRows)
        if (row.code == code && (row.variants & variant) != 0) return row;
    // For example, 200 matches no row in either table, falls within 0x80..0xFF and prints as
    // device error 200. Code 6 in the shared table is below that range, so it gives the unknown
    // error, a failure.
    if (code >= firstHighDeviceCode && code <= lastDeviceCode) return highDeviceRow;
    return unknownRow;
}

} // namespace

int resultClass(ResultTable table, int code) {
    return findRow(table, code).resultClass;
}

std::string resultMessage(ResultTable table, int code, std::uint32_t value1, std::uint32_t value2,
                          std::uint32_t fileChecksum) {
    const ResultRow& row = findRow(table, code);
    unsigned first = 0;
    unsigned second = 0;
    switch (row.args) {
    case Args::none:
        break;
    case Args::code:
        // Codes reaching this row are 128..255, so the cast leaves the printed number unchanged.
        first = static_cast<unsigned>(code);
        break;
    case Args::value1:
        first = value1;
        break;
    case Args::value2Value1:
        first = value2;
        second = value1;
        break;
    case Args::lowByteValue2Value1:
        // Only the low byte of value2 is quoted, so a value2 of 0x1234 shows as 34.
        first = value2 & 0xFFu;
        second = value1;
        break;
    case Args::value2FileChecksum:
        first = value2;
        second = fileChecksum;
        break;
    }
    // Every row takes at most two unsigned numbers; unused ones are ignored by the format.
    char buffer[500];
    // Output longer than the buffer is cut short by snprintf rather than running past it.
    std::snprintf(buffer, sizeof buffer, row.text, first, second);
    return buffer;
}

int reportResult(ResultTable table, int code, std::uint32_t value1, std::uint32_t value2, int show,
                 std::uint32_t fileChecksum) {
    if (show != 0) {
        MessageBoxRequest request; // no caption of its own: the system's default
        request.text = resultMessage(table, code, value1, value2, fileChecksum);
        request.owner = MessageOwner::mainWindow;
        // The success row's text is empty, so success never opens a box, though its class is still
        // returned.
        if (!request.text.empty()) showMessageBox(request);
    }
    return resultClass(table, code);
}

} // namespace fwup
