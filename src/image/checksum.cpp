/*
 * Computes the bootloaders' CRC-16 and CRC-32, either over a byte span or over address ranges of a
 * FirmwareImage, using lookup tables built at compile time. The image variants pass each range to
 * walkImage, which reads it in chunks through readBlock and feeds 0xFF for every address without
 * data. One running CRC value is carried across all bytes and all ranges through the per-byte step
 * functions.
 */
#include "image/checksum.h"

#include "image/firmware_image.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace fwup {

namespace {

// Builds the MSB-first table. Each entry puts its index in the high byte, then runs eight
// shift-and-xor rounds.
constexpr std::array<std::uint16_t, 256> makeCrc16Table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t value = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            value =
                static_cast<std::uint16_t>((value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1);
        }
        table[i] = value;
    }
    return table;
}

// Builds the reflected, LSB-first table. The value shifts right, and the polynomial is xored in
// when the low bit was set.
constexpr std::array<std::uint32_t, 256> makeCrc32Table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table[i] = value;
    }
    return table;
}

constexpr auto crc16Table = makeCrc16Table();
constexpr auto crc32Table = makeCrc32Table();

// Trace for index 1: 0x0100 shifts up to 0x8000 in seven rounds. The eighth round shifts the set
// top bit out and xors, giving the polynomial. A broken generator therefore fails to compile.
static_assert(crc16Table[1] == 0x1021);
// Index 128 is 0x80. It shifts down to 1 in seven rounds, and the eighth round yields the
// polynomial.
static_assert(crc32Table[128] == 0xEDB88320u);

// The bootloader folds the byte in after the table step, not before it.
constexpr std::uint16_t crc16Step(std::uint16_t crc, std::uint8_t byte) {
    // The table is indexed by the CRC's high byte alone, and the data byte only enters through the
    // final xor.
    return static_cast<std::uint16_t>((crc << 8) ^ crc16Table[crc >> 8] ^ byte);
}

constexpr std::uint32_t crc32Step(std::uint32_t crc, std::uint8_t byte) {
    // This is the reflected step: the data byte is mixed into the low byte before the table
    // lookup.
    return (crc >> 8) ^ crc32Table[(crc ^ byte) & 0xFF];
}

// Bytes read from the image per lock hold. The buffer lives on walkImage's stack.
constexpr std::uint32_t chunkSize = 10000;

// Walks [start, last] and hands every byte to `feed`: the image's data where it has some, 0xFF
// elsewhere. The lock is taken per chunk so that a long walk does not starve other users.
template <typename Feed>
void walkImage(FirmwareImage& image, std::uint32_t start, std::uint32_t last, Feed&& feed) {
    std::array<std::uint8_t, chunkSize> chunk;
    // 64-bit so that stepping past last = 0xFFFFFFFF gives 0x100000000 and ends the loop instead
    // of wrapping to 0.
    std::uint64_t next = start;
    while (next <= last) {
        std::uint32_t runStart = 0;
        std::uint32_t count = 0;
        {
            auto held = image.lock();
            // If the lock is not obtained, count stays 0 and the loop stops. The final loop then
            // feeds 0xFF for the rest.
            if (held.owns_lock()) {
                // maxGap 0 returns a single contiguous run. runStart may lie beyond next when
                // there is a hole first.
                count = image.readBlock(static_cast<std::uint32_t>(next), last, 0, chunk.data(),
                                        &runStart, static_cast<std::int32_t>(chunk.size()));
            }
        }
        if (count == 0) break;
        // Example: for [0x100, 0x10F] with data only at 0x104..0x107, this feeds four 0xFF, then
        // the four data bytes, then the tail loop feeds eight 0xFF.
        for (; next < runStart; ++next)
            feed(0xFF);
        for (std::uint32_t i = 0; i < count; ++i)
            feed(chunk[i]);
        next = std::uint64_t{runStart} + count;
    }
    // Pads the remainder, so feed always receives exactly last - start + 1 bytes.
    for (; next <= last; ++next)
        feed(0xFF);
}

} // namespace

// Folds the span into the given CRC, so a caller can continue a CRC across several calls by
// passing the previous result.
std::uint16_t crc16Update(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes)
        crc = crc16Step(crc, byte);
    return crc;
}

std::uint32_t crc32Update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes)
        crc = crc32Step(crc, byte);
    return crc;
}

std::uint16_t imageChecksum(FirmwareImage& image, std::span<const AddressRange> ranges) {
    // Starts the running value at 0xFFFF and carries it across all ranges, not one value per
    // range.
    std::uint16_t crc = 0xFFFF;
    for (const AddressRange& range : ranges) {
        if (range.length == 0) continue;
        // A range reaching past the top of the address space ends there.
        const std::uint64_t last =
            std::min<std::uint64_t>(std::uint64_t{range.start} + range.length - 1, 0xFFFFFFFFu);
        walkImage(image, range.start, static_cast<std::uint32_t>(last),
                  [&crc](std::uint8_t byte) { crc = crc16Step(crc, byte); });
    }
    return crc;
}

std::uint32_t imageCrc32(FirmwareImage& image, AddressRange range) {
    // An empty range returns the initial 0 without touching the image.
    std::uint32_t crc = 0;
    if (range.length == 0) return crc;
    const std::uint64_t last =
        std::min<std::uint64_t>(std::uint64_t{range.start} + range.length - 1, 0xFFFFFFFFu);
    walkImage(image, range.start, static_cast<std::uint32_t>(last),
              [&crc](std::uint8_t byte) { crc = crc32Step(crc, byte); });
    return crc;
}

} // namespace fwup
