/*
 * Checks the CRC-16 and CRC-32 helpers on "abc", then checks that the image-level checksums equal
 * those helpers run once over the bytes an image yields for a range, with 0xFF for addresses no
 * block holds. A fixture image holds a small block and a large block split by a gap. expectedBytes
 * rebuilds the reference bytes through byteAt, so each test compares the image's own range walk
 * with one plain CRC call. A last test pins SHA-256 hex output for fixed inputs.
 */
#include "image/checksum.h"
#include "image/firmware_image.h"
#include "image/sha256.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace fwup {
namespace {

// Shared input for the CRC checks and for the fixture's first block.
const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};

TEST(Checksum, AbcVectors) {
    // 0xFFFF is the CRC-16 start value and 0 the CRC-32 one in every test here.
    EXPECT_EQ(crc16Update(0xFFFF, abc), 0xD278);
    EXPECT_EQ(crc32Update(0, abc), 0xCA6598D0u);
}

TEST(Checksum, RunningValueAcrossCalls) {
    const std::vector<std::uint8_t> a = {'a'};
    const std::vector<std::uint8_t> bc = {'b', 'c'};
    // Passing one call's result in as the next call's start value must equal a single call over
    // all three bytes.
    EXPECT_EQ(crc16Update(crc16Update(0xFFFF, a), bc), 0xD278);
    EXPECT_EQ(crc32Update(crc32Update(0, a), bc), 0xCA6598D0u);
}

// Bytes the image would give over [start, start+length): its data, 0xFF in gaps.
std::vector<std::uint8_t> expectedBytes(FirmwareImage& image, std::uint32_t start,
                                        std::uint32_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::uint32_t i = 0; i < length; ++i) {
        // byteAt reports an unheld address as a negative value, which is mapped to 0xFF.
        const int b = image.byteAt(start + i);
        bytes[i] = b < 0 ? 0xFF : static_cast<std::uint8_t>(b);
    }
    return bytes;
}

class ImageChecksumTest : public testing::Test {
protected:
    void SetUp() override {
        image = FirmwareImage::create();
        // abc sits at 0x1000, below the big block, so one range can span both with unheld bytes
        // between them.
        ASSERT_EQ(image->addBlock(0x1000, abc.data(), 3), 0);
        // Longer than one read chunk, with a gap inside the ranges below.
        std::vector<std::uint8_t> big(25000);
        for (std::size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<std::uint8_t>(i * 13 + 1);
        // The big block is split at offset 12000; the second part starts at offset 12010, leaving
        // a 10-byte gap at 0x2000+12000..0x2000+12009.
        ASSERT_EQ(image->addBlock(0x2000, big.data(), 12000), 0);
        // The source pointer moves by the same 12010, so every held byte keeps the value i*13+1
        // for its offset i.
        ASSERT_EQ(image->addBlock(0x2000 + 12010, big.data() + 12010, 12990), 0);
    }
    std::unique_ptr<FirmwareImage> image;
};

TEST_F(ImageChecksumTest, ExactRangeOfAbc) {
    const AddressRange range{0x1000, 3};
    EXPECT_EQ(imageChecksum(*image, {&range, 1}), 0xD278);
    EXPECT_EQ(imageCrc32(*image, range), 0xCA6598D0u);
}

TEST_F(ImageChecksumTest, GapsCountAsFF) {
    // The range starts 16 bytes before abc, so byte 0 is unheld, and ends at 0x2000+26000, 1000
    // bytes past the last held byte at 0x2000+24999.
    const AddressRange range{0x0FF0, 0x2000 + 26000 - 0x0FF0}; // before, between, inside, after
    const auto bytes = expectedBytes(*image, range.start, range.length);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(imageChecksum(*image, {&range, 1}), crc16Update(0xFFFF, bytes));
    EXPECT_EQ(imageCrc32(*image, range), crc32Update(0, bytes));
}

TEST_F(ImageChecksumTest, TwoRangesShareOneRunningValue) {
    // The first range, 0x0FFE..0x1005, is two unheld bytes, abc and three more unheld bytes; the
    // zero-length range adds nothing; the third straddles the 10-byte gap. One CRC over the joined
    // bytes is expected, so the running value must carry from one range to the next.
    const AddressRange ranges[] = {{0x0FFE, 8}, {0x0000, 0}, {0x2000 + 11990, 30}};
    auto bytes = expectedBytes(*image, 0x0FFE, 8);
    const auto second = expectedBytes(*image, 0x2000 + 11990, 30);
    bytes.insert(bytes.end(), second.begin(), second.end());
    EXPECT_EQ(imageChecksum(*image, ranges), crc16Update(0xFFFF, bytes));
}

TEST_F(ImageChecksumTest, EmptyImageAndEmptyRange) {
    auto empty = FirmwareImage::create();
    const AddressRange range{0x08000000, 4};
    const std::vector<std::uint8_t> erased(4, 0xFF);
    EXPECT_EQ(imageChecksum(*empty, {&range, 1}), crc16Update(0xFFFF, erased));
    EXPECT_EQ(imageCrc32(*empty, range), crc32Update(0, erased));
    // With no ranges the result is the start value 0xFFFF, and a zero-length range leaves the
    // CRC-32 at 0.
    EXPECT_EQ(imageChecksum(*image, {}), 0xFFFF);
    EXPECT_EQ(imageCrc32(*image, {0x1000, 0}), 0u);
}

TEST_F(ImageChecksumTest, PendingWritesInsideDataAreSeen) {
    // The write is only queued, yet the checksum over abc must already include it.
    image->writeU8(0x1001, 'x');
    const AddressRange range{0x1000, 3};
    const std::vector<std::uint8_t> axc = {'a', 'x', 'c'};
    EXPECT_EQ(imageChecksum(*image, {&range, 1}), crc16Update(0xFFFF, axc));
}

TEST(ImageChecksum, RangeAtTopOfAddressSpaceEnds) {
    auto image = FirmwareImage::create();
    // The block fills 0xFFFFFFF8..0xFFFFFFFA, leaving unheld bytes both below it and above it up
    // to the last address.
    ASSERT_EQ(image->addBlock(0xFFFFFFF8u, abc.data(), 3), 0);
    const AddressRange range{0xFFFFFFF0u, 0x10};
    const auto bytes = expectedBytes(*image, range.start, range.length);
    EXPECT_EQ(imageChecksum(*image, {&range, 1}), crc16Update(0xFFFF, bytes));
    EXPECT_EQ(imageCrc32(*image, range), crc32Update(0, bytes));
    const AddressRange past{0xFFFFFFF0u, 0x20}; // clipped at the top address
    // The result must equal the 0x10 case, so the 16 bytes that would wrap round to address 0 are
    // not read.
    EXPECT_EQ(imageCrc32(*image, past), crc32Update(0, bytes));
}

// The standard's test vectors, and the lengths at which the padding takes one more block.
TEST(Sha256, StandardVectorsAndPaddingEdges) {
    // Hashes the string's characters only, with no terminator.
    const auto hex = [](const std::string& text) {
        return sha256Hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    };
    EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 1,000,000 bytes is exactly 15625 blocks of 64, so the padding takes a final block of its
    // own.
    EXPECT_EQ(hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // 55 bytes still fit the length in their block, 56 do not; 64 is one whole block.
    EXPECT_EQ(hex(std::string(55, 'a')),
              "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
    EXPECT_EQ(hex(std::string(56, 'a')),
              "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
    // 64 bytes fill the first block exactly, so all the padding goes into a second block.
    EXPECT_EQ(hex(std::string(64, 'a')),
              "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
}

} // namespace
} // namespace fwup
