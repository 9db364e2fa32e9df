// Feeds arbitrary text to the S-record reader. Besides memory errors (run with ASan+UBSan) it
// checks the reader's promises: a refused text leaves a message, an accepted one holds exactly
// the data bytes of its records at their addresses, in sorted, non-touching regions.
#include "image/firmware_image.h"
#include "image/srecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using fwup::FirmwareImage;

// Prints the broken promise before aborting, so the crash the fuzzer keeps says which check
// failed.
void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_srecord: %s\n", what);
    std::abort();
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two hex digits at `at`, high first: "3F" gives 3 * 16 + 15 = 63. Since the reader accepted the
// text, a pair cut off by the end or holding a non-hex character fails the run.
int hexByte(const char* text, std::size_t size, std::size_t at) {
    check(at + 2 <= size, "accepted text has a record cut short");
    const int high = hexDigit(text[at]);
    const int low = hexDigit(text[at + 1]);
    check(high >= 0 && low >= 0, "accepted text has a non-hex digit");
    return high * 16 + low;
}

// Walks a text the reader accepted, checks every data byte against the image and returns how
// many there were.
std::uint64_t verifyData(FirmwareImage& image, const char* text, std::size_t size) {
    std::uint64_t total = 0;
    std::size_t pos = 0;
    // The walk ends at the end of the bytes or at a NUL or 0x1A byte; nothing after one is read as
    // a record.
    while (pos < size && text[pos] != 0x00 && text[pos] != 0x1A) {
        check(pos + 2 <= size && text[pos] == 'S', "accepted record does not begin with S");
        const int type = text[pos + 1] - '0';
        pos += 2;
        const int count = hexByte(text, size, pos);
        pos += 2;
        // The count covers every byte pair after it: address, data and checksum.
        check(pos + 2 * static_cast<std::size_t>(count) <= size, "accepted record cut short");
        if (type >= 1 && type <= 3) {
            // S1, S2 and S3 carry 2, 3 and 4 address bytes; an S2 record with count 08 holds 8 - 3
            // - 1 = 4 data bytes.
            const int addressSize = type + 1;
            check(count >= addressSize + 1, "accepted a data record too short for its address");
            std::uint32_t address = 0;
            for (int i = 0; i < addressSize; ++i) {
                address =
                    (address << 8) | static_cast<std::uint32_t>(hexByte(text, size, pos + 2 * i));
            }
            const int dataBytes = count - addressSize - 1;
            for (int i = 0; i < dataBytes; ++i) {
                const int expected = hexByte(text, size, pos + 2 * (addressSize + i));
                check(image.byteAt(address + static_cast<std::uint32_t>(i)) == expected,
                      "data byte not stored at its address");
            }
            total += static_cast<std::uint64_t>(dataBytes);
        }
        // The whole record, checksum included, is stepped over; the checksum is not checked here.
        pos += 2 * static_cast<std::size_t>(count);
        // At most two CR or LF characters are skipped, so CR LF ends one record and a third line
        // end would fail the S check.
        if (pos < size && (text[pos] == '\r' || text[pos] == '\n')) {
            ++pos;
            if (pos < size && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
        }
    }
    return total;
}

void verifyRegions(FirmwareImage& image) {
    std::uint64_t sum = 0;
    std::uint64_t previousEnd = 0;
    for (std::uint32_t i = 0; auto span = image.regionAt(i); ++i) {
        check(span->length > 0, "empty region");
        // Strictly greater: a region starting exactly where the last one ended, such as 0x110
        // after [0x100, 0x110), counts as touching and fails.
        check(i == 0 || span->start > previousEnd, "regions out of order, overlapping or touching");
        previousEnd = std::uint64_t{span->start} + span->length;
        // The end is kept in 64 bits, so a region ending at the top address gives 0x100000000
        // without wrapping.
        check(previousEnd - 1 <= 0xFFFFFFFFu, "region runs past the top address");
        sum += span->length;
    }
    check(sum == image.totalSize(), "totalSize differs from the regions");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = FirmwareImage::create();
    check(image != nullptr, "no image");
    const char* text = reinterpret_cast<const char*>(data);
    std::string message;
    const int result = fwup::parseSRecords(*image, text, size, message);
    // A refusal must be -5 with a message starting "Error in line " and at most 254 characters
    // long.
    if (result != 0) {
        check(result == -5, "unexpected result");
        check(message.rfind("Error in line ", 0) == 0, "refused text without a message");
        check(message.size() <= 254, "message longer than 254 characters");
    } else {
        check(message.empty(), "accepted text with a message");
        check(verifyData(*image, text, size) == image->totalSize(),
              "totalSize differs from the data bytes of the records");
    }
    // Checked after a refusal too, so whatever was stored before the failing line must still form
    // well-formed regions.
    verifyRegions(*image);
    return 0;
}
