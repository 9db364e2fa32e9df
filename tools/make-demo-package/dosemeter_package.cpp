// The TARVO Dosemeter's package: an S0 header "Firmware.s19", S3 data records covering the
// application at 0x00020000..0x0005FFFF (262,144 bytes) without gaps, then the 56-byte identity
// block at 0xE4201000 (fourteen little-endian 32-bit words), an S7 end record.
#include "demo_package.h"

#include <array>
#include <vector>

namespace demo {

namespace {

constexpr std::uint32_t firstAddress = 0x00020000;
constexpr std::uint32_t lastAddress = 0x0005FFFF;
constexpr std::uint32_t blockAddress = 0xE4201000;
constexpr std::size_t blockSize = 56;
constexpr std::uint32_t entryAddress = 0x00020000;
constexpr std::size_t recordSize = 32;

// Words of the block the updater does not interpret: the product code, the hardware it runs
// on, and the build date. Any values serve; they travel unchanged.
constexpr std::uint32_t productCode = 0x0A2A1F03;
constexpr std::uint32_t hardware = 0x00000004;
constexpr std::uint32_t buildDate = 0x20240611;

} // namespace

std::string dosemeterPackage(const Options& options, std::string& problem) {
    if (options.layout) {
        problem = "the TARVO Dosemeter has one identity block layout (no --layout)";
        return {};
    }
    const Version v = options.version.value_or(Version{3, 2, 0, 17});
    const MajorMinor btlMin = options.btlMin.value_or(MajorMinor{2, 0});
    const MajorMinor btlMax = options.btlMax.value_or(MajorMinor{2, 99});
    const MajorMinor minimum = options.minimum.value_or(MajorMinor{3, 0});
    // The updater counts these limits as major * 10000 + minor * 100 + patch in 16 bits.
    if (btlMin.major > 6 || btlMax.major > 6) {
        problem = "a bootloader limit of the TARVO Dosemeter is at most 6.99";
        return {};
    }
    std::string config = options.config.value_or("");
    config.resize(4, '\0');

    std::array<std::uint8_t, blockSize> block{};
    const std::uint32_t words[] = {productCode,
                                   hardware,
                                   static_cast<std::uint16_t>(v.version),
                                   static_cast<std::uint16_t>(v.subversion),
                                   static_cast<std::uint16_t>(v.revision),
                                   static_cast<std::uint16_t>(v.build),
                                   buildDate,
                                   0, // the configuration code, below
                                   static_cast<std::uint32_t>(btlMin.major),
                                   static_cast<std::uint32_t>(btlMin.minor),
                                   static_cast<std::uint32_t>(btlMax.major),
                                   static_cast<std::uint32_t>(btlMax.minor),
                                   static_cast<std::uint32_t>(minimum.major),
                                   static_cast<std::uint32_t>(minimum.minor)};
    static_assert(sizeof words == blockSize);
    for (std::size_t i = 0; i < std::size(words); ++i)
        putU32(block.data(), 4 * i, words[i]);
    for (std::size_t i = 0; i < 4; ++i)
        block[0x1C + i] = static_cast<std::uint8_t>(config[i]);

    std::vector<std::uint8_t> data(lastAddress - firstAddress + 1);
    for (std::uint32_t a = firstAddress; a <= lastAddress; ++a)
        data[a - firstAddress] = dataByte(a);

    std::string text;
    text.reserve(800000);
    RecordWriter writer(text);
    writer.header();
    writer.dataRecords(firstAddress, data.data(), data.size(), recordSize);
    writer.dataRecords(blockAddress, block.data(), block.size(), recordSize);
    writer.record('7', entryAddress, 4, nullptr, 0);
    return text;
}

} // namespace demo
