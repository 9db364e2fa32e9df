// The TARVO meters' demo packages. The Multimeter's data runs from 0x104000 to 0x11FFFF and from
// 0x120100 to 0x12FFFF; the mAs's from 0x104000 to 0x117FFF. Each holds an identity block of
// eight 16-bit little-endian numbers: version, subversion, revision, build, the lowest and
// highest accepted bootloader less the family's offset (the Multimeter's bootloaders count 100
// more than they report), minimum version and subversion.
#include "demo_package.h"

#include <algorithm>
#include <iterator>
#include <string_view>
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

constexpr std::size_t recordSize = 32;
constexpr std::uint32_t entryAddress = 0x104000;

} // namespace

std::string meterPackage(const Options& options, std::string& problem) {
    const Meter* meter = nullptr;
    for (const Meter& m : meters())
        if (m.product == options.product) meter = &m;
    if (meter == nullptr) {
        problem = "no TARVO meter is called " + options.product;
        return {};
    }
    if (options.layout || options.config) {
        problem = "the TARVO meters' identity block has one layout and no configuration code "
                  "(no --layout, no --config)";
        return {};
    }

    const Version v = options.version.value_or(Version{2, 1, 0, 7});
    const MajorMinor minimum = options.minimum.value_or(MajorMinor{1, 0});
    const MajorMinor btlMin = options.btlMin.value_or(MajorMinor{2, 0});
    const MajorMinor btlMax = options.btlMax.value_or(MajorMinor{2, 99});
    const int lowest =
        std::min(btlMin.major * 100 + btlMin.minor, btlMax.major * 100 + btlMax.minor);
    if (lowest < meter->bootloaderOffset) {
        problem = "the bootloader limits do not fit the " + options.product + "'s identity block";
        return {};
    }
    std::vector<std::uint8_t> block(16);
    const int numbers[] = {v.version,
                           v.subversion,
                           v.revision,
                           v.build,
                           btlMin.major * 100 + btlMin.minor - meter->bootloaderOffset,
                           btlMax.major * 100 + btlMax.minor - meter->bootloaderOffset,
                           minimum.major,
                           minimum.minor};
    for (std::size_t i = 0; i < std::size(numbers); ++i)
        putU16(block.data(), 2 * i, static_cast<std::uint16_t>(numbers[i]));

    std::string text;
    RecordWriter writer(text);
    writer.header();
    std::vector<std::uint8_t> data;
    for (const Range& range : meter->data) {
        data.clear();
        for (std::uint64_t a = range.first; a <= range.last; ++a) {
            const auto address = static_cast<std::uint32_t>(a);
            const std::uint32_t offset = address - meter->blockAddress;
            data.push_back(address >= meter->blockAddress && offset < block.size()
                               ? block[offset]
                               : dataByte(address));
        }
        writer.dataRecords(range.first, data.data(), data.size(), recordSize);
    }
    writer.record('7', entryAddress, 4, nullptr, 0);
    return text;
}

} // namespace demo
