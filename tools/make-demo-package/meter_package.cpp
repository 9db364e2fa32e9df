// The TARVO meters' demo packages. The Multimeter's data runs from 0x104000 to 0x11FFFF and from
// 0x120100 to 0x12FFFF; the mAs's from 0x104000 to 0x117FFF. Each holds an identity block of
// eight 16-bit little-endian numbers: version, subversion, revision, build, the lowest and
// highest accepted bootloader less the family's offset (the Multimeter's bootloaders count 100
// more than they report), minimum version and subversion.
#include "meter_package.h"

#include <algorithm>
#include <vector>

namespace demo {

namespace {

struct Range {
    std::uint32_t first;
    std::uint32_t last;
};

struct Meter {
    std::string_view product;
    std::vector<Range> data;
    std::uint32_t blockAddress;
    int bootloaderOffset;
};

const std::vector<Meter>& meters() {
    static const std::vector<Meter> list{
        {"multimeter", {{0x104000, 0x11FFFF}, {0x120100, 0x12FFFF}}, 0x104040, 100},
        {"mas", {{0x104000, 0x117FFF}}, 0x104100, 0},
    };
    return list;
}

constexpr std::uint32_t recordSize = 32;
constexpr std::uint32_t entryAddress = 0x104000;

void putU16(std::vector<std::uint8_t>& bytes, std::size_t at, int value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace

bool isMeterProduct(std::string_view product) {
    for (const Meter& meter : meters())
        if (meter.product == product) return true;
    return false;
}

std::optional<std::string> meterPackageText(std::string_view product,
                                            const MeterVersions& versions) {
    const Meter* meter = nullptr;
    for (const Meter& m : meters())
        if (m.product == product) meter = &m;
    if (meter == nullptr) return std::nullopt;

    const Version v = versions.version.value_or(Version{2, 1, 0, 7});
    const MajorMinor minimum = versions.minimum.value_or(MajorMinor{1, 0});
    const MajorMinor btlMin = versions.btlMin.value_or(MajorMinor{2, 0});
    const MajorMinor btlMax = versions.btlMax.value_or(MajorMinor{2, 99});
    const int lowest =
        std::min(btlMin.major * 100 + btlMin.minor, btlMax.major * 100 + btlMax.minor);
    if (lowest < meter->bootloaderOffset) return std::nullopt;
    std::vector<std::uint8_t> block(16);
    putU16(block, 0, v.version);
    putU16(block, 2, v.subversion);
    putU16(block, 4, v.revision);
    putU16(block, 6, v.build);
    putU16(block, 8, btlMin.major * 100 + btlMin.minor - meter->bootloaderOffset);
    putU16(block, 10, btlMax.major * 100 + btlMax.minor - meter->bootloaderOffset);
    putU16(block, 12, minimum.major);
    putU16(block, 14, minimum.minor);

    const auto byteAt = [&](std::uint32_t address) {
        const std::uint32_t offset = address - meter->blockAddress;
        return address >= meter->blockAddress && offset < block.size() ? block[offset]
                                                                       : dataByte(address);
    };
    std::string text;
    RecordWriter writer(text);
    writer.header();
    std::vector<std::uint8_t> record;
    for (const Range& range : meter->data) {
        for (std::uint64_t address = range.first; address <= range.last; address += recordSize) {
            record.clear();
            for (std::uint64_t a = address; a <= range.last && a < address + recordSize; ++a)
                record.push_back(byteAt(static_cast<std::uint32_t>(a)));
            writer.record('3', static_cast<std::uint32_t>(address), 4, record.data(),
                          record.size());
        }
    }
    writer.record('7', entryAddress, 4, nullptr, 0);
    return text;
}

} // namespace demo
