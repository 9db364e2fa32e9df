// The SWIFTPROBE's package: an S0 header "Firmware.s19", S3 data records covering
// 0x104000..0x17FFFB without gaps, an S7 end record. The identity block at 0x104040 states the
// version the options ask for, in the current layout or one of the two older ones.
#include "demo_package.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace demo {

namespace {

constexpr std::uint32_t firstAddress = 0x104000;
constexpr std::uint32_t lastAddress = 0x17FFFB;
constexpr std::uint32_t blockAddress = 0x104040;
constexpr std::size_t blockSize = 448;
constexpr std::uint32_t entryAddress = 0x104000;

// The linker leaves the end of the application in pieces: full 32-byte records up to
// 0x17FFDF, then the last constants (16 bytes), the tail of the section (8 bytes) and the
// application's last word on its own (4 bytes): 15871 + 3 = 15874 data records.
constexpr std::uint32_t recordSize = 32;
constexpr std::uint32_t tailStart = 0x17FFE0;
constexpr std::uint32_t tailSizes[] = {16, 8, 4};
static_assert(tailStart - firstAddress == 15871 * recordSize);
static_assert(tailStart + 16 + 8 + 4 == lastAddress + 1);

// A NUL-padded text field; the text is cut to the field.
void putText(std::uint8_t* block, std::size_t offset, std::size_t size, std::string_view text) {
    std::memset(block + offset, 0, size);
    std::memcpy(block + offset, text.data(), std::min(size, text.size()));
}

std::string format(const char* pattern, int a, int b, int c = 0, int d = 0) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, a, b, c, d);
    return text;
}

std::string versionText(const Version& v) {
    if (v.revision < 0)
        return format("V%03d.%03dRC%02d-%03d", v.version, v.subversion, -v.revision, v.build);
    return format("V%03d.%03d.%03d-%03d", v.version, v.subversion, v.revision, v.build);
}

void fillIdentityBlock(std::uint8_t* block, const Options& options) {
    std::memset(block, 0, blockSize);
    // Texts the instrument keeps for its own menus; the updater carries them unchanged. None of
    // them sits where an older layout would look for its names.
    putText(block, 0x000, 0x20, "SWIFTPROBEnetline");
    putText(block, 0x050, 0x20, "Application firmware");
    putText(block, 0x090, 0x20, "RS232 115200 8O1");
    putText(block, 0x0C0, 0x20, "(c) 2021 LMR-Hallborn");
    putText(block, 0x130, 0x20, "Hardware rev. C/D");
    putText(block, 0x150, 0x20, "Built 2021-03-18 14:22");
    putText(block, 0x170, 0x20, "Release");

    const Version v = options.version.value_or(Version{2, 0, 0, 371});
    std::string config = options.config.value_or("");
    config.resize(4, '\0');
    switch (options.layout.value_or(Layout::current)) {
    case Layout::current: {
        const MajorMinor btlMin = options.btlMin.value_or(MajorMinor{1, 0});
        const MajorMinor btlMax = options.btlMax.value_or(MajorMinor{2, 0});
        const MajorMinor minimum = options.minimum.value_or(MajorMinor{2, 0});
        putText(block, 0x040, 16, "LMR-Hallborn");
        putText(block, 0x080, 16, "SWIFTPROBE");
        putText(block, 0x0B0, 16, "LAN-PID 0x0A21");
        std::memcpy(block + 0x110, config.data(), 4);
        putText(block, 0x120, 16, versionText(v));
        putText(block, 0x190, 16, format("V%03d.%03dU", btlMin.major, btlMin.minor));
        putText(block, 0x1A0, 16, format("V%03d.%03dU", btlMax.major, btlMax.minor));
        putText(block, 0x1B0, 16, format("V%03d.%03d", minimum.major, minimum.minor));
        break;
    }
    case Layout::com:
        putText(block, 0x040, 16, "LMR-Hallborn");
        putText(block, 0x080, 16, "SWIFTPROBE");
        putText(block, 0x0B0, 16, "COM RS232");
        std::memcpy(block + 0x100, config.data(), 4);
        putText(block, 0x110, 16, versionText(v));
        break;
    case Layout::oldest:
        putText(block, 0x020, 16, "SWIFTPROBE");
        putText(block, 0x0E8, 16, "LMR-Hallborn");
        putU32(block, 0x038, static_cast<std::uint32_t>(v.version));
        putU32(block, 0x03C, static_cast<std::uint32_t>(v.subversion));
        putU32(block, 0x040, static_cast<std::uint32_t>(v.revision));
        putU32(block, 0x044, static_cast<std::uint32_t>(v.build));
        break;
    }
}

} // namespace

std::string swiftprobePackage(const Options& options, std::string& problem) {
    const Layout layout = options.layout.value_or(Layout::current);
    if (layout != Layout::current && (options.minimum || options.btlMin || options.btlMax)) {
        problem = "--minimum, --btl-min and --btl-max exist only in the current layout";
        return {};
    }
    if (layout == Layout::oldest && options.config) {
        problem = "the oldest layout has no configuration code";
        return {};
    }

    std::vector<std::uint8_t> data(lastAddress - firstAddress + 1);
    for (std::uint32_t a = firstAddress; a <= lastAddress; ++a)
        data[a - firstAddress] = dataByte(a);
    fillIdentityBlock(data.data() + (blockAddress - firstAddress), options);
    // The updater seals the application by rewriting its last word: it must be programmed.
    std::uint8_t* lastWord = data.data() + data.size() - 4;
    if (lastWord[0] == 0xFF && lastWord[1] == 0xFF && lastWord[2] == 0xFF && lastWord[3] == 0xFF)
        lastWord[0] = 0x00;

    std::string text;
    text.reserve(1300000);
    RecordWriter writer(text);
    writer.header();
    writer.dataRecords(firstAddress, data.data(), tailStart - firstAddress, recordSize);
    std::uint32_t address = tailStart;
    for (std::uint32_t size : tailSizes) {
        writer.record('3', address, 4, data.data() + (address - firstAddress), size);
        address += size;
    }
    writer.record('7', entryAddress, 4, nullptr, 0);
    return text;
}

} // namespace demo
