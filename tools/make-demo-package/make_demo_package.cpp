// make-demo-package: writes a demo firmware package (Motorola S-records, CR LF) for one product
// in the shape of the shipped one. For the SWIFTPROBE: an S0 header "Firmware.s19", S3 data
// records covering 0x104000..0x17FFFB without gaps, an S7 end record. The data is a hash of each
// byte's address, so a byte that lands at the wrong address shows; the identity block at
// 0x104040 states the version the options ask for, in the current layout or one of the two older
// ones. The TARVO meters' packages come from meter_package.cpp.
#include "demo_package.h"
#include "meter_package.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using demo::MajorMinor;
using demo::Version;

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

enum class Layout { current, com, oldest };

// The shipped SWIFTPROBE package's version.
constexpr Version swiftprobeVersion{2, 0, 0, 371};

struct Options {
    std::string output;
    std::string product = "swiftprobe";
    std::optional<Layout> layout;
    std::optional<Version> version;
    std::optional<MajorMinor> minimum;
    std::optional<MajorMinor> btlMin;
    std::optional<MajorMinor> btlMax;
    std::optional<std::string> config;
};

void printUsage(std::FILE* to) {
    std::fputs(
        "usage: make-demo-package [options] -o FILE\n"
        "  --product NAME               swiftprobe (default), multimeter or mas\n"
        "  --layout current|com|oldest  identity block layout (default current; swiftprobe only)\n"
        "  --version V.S.R-B | V.SRCn-B package version (default 2.0.0-371; meters 2.1.0-7)\n"
        "  --minimum V.S                lowest installable version (default 2.0; meters 1.0;\n"
        "                               current layout)\n"
        "  --btl-min M.m                lowest accepted bootloader (default 1.0; meters 2.0;\n"
        "                               current layout)\n"
        "  --btl-max M.m                highest accepted bootloader (default 2.0; meters 2.99;\n"
        "                               current layout)\n"
        "  --config TEXT                configuration code, at most 4 characters (default: NULs;\n"
        "                               swiftprobe only, not in the oldest layout)\n",
        to);
}

// A non-negative decimal number at the front of `text`; advances past it.
std::optional<int> takeNumber(std::string_view& text) {
    std::size_t n = 0;
    int value = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9' && n < 5)
        value = value * 10 + (text[n++] - '0');
    if (n == 0 || (n < text.size() && text[n] >= '0' && text[n] <= '9')) return std::nullopt;
    text.remove_prefix(n);
    return value;
}

bool takeLiteral(std::string_view& text, std::string_view literal) {
    if (text.substr(0, literal.size()) != literal) return false;
    text.remove_prefix(literal.size());
    return true;
}

std::optional<MajorMinor> parseMajorMinor(std::string_view text) {
    auto major = takeNumber(text);
    if (!major || !takeLiteral(text, ".")) return std::nullopt;
    auto minor = takeNumber(text);
    if (!minor || !text.empty()) return std::nullopt;
    return MajorMinor{*major, *minor};
}

std::optional<Version> parseVersion(std::string_view text) {
    Version v{};
    auto major = takeNumber(text);
    if (!major || !takeLiteral(text, ".")) return std::nullopt;
    auto minor = takeNumber(text);
    if (!minor) return std::nullopt;
    std::optional<int> revision;
    if (takeLiteral(text, "RC")) {
        revision = takeNumber(text);
        if (!revision || *revision == 0) return std::nullopt;
        *revision = -*revision;
    } else if (takeLiteral(text, ".")) {
        revision = takeNumber(text);
    }
    if (!revision || !takeLiteral(text, "-")) return std::nullopt;
    auto build = takeNumber(text);
    if (!build || !text.empty()) return std::nullopt;
    v.version = *major;
    v.subversion = *minor;
    v.revision = *revision;
    v.build = *build;
    return v;
}

// 0 on success, 2 on a usage error (already reported).
int parseOptions(int argc, char** argv, Options& options) {
    auto fail = [](const std::string& message) {
        std::fprintf(stderr, "make-demo-package: %s\n", message.c_str());
        printUsage(stderr);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "-h" || option == "--help") {
            printUsage(stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) return fail("missing value after " + std::string(option));
        const std::string_view value = argv[++i];
        if (option == "-o") {
            options.output = value;
        } else if (option == "--product") {
            options.product = value;
        } else if (option == "--layout") {
            if (value == "current")
                options.layout = Layout::current;
            else if (value == "com")
                options.layout = Layout::com;
            else if (value == "oldest")
                options.layout = Layout::oldest;
            else
                return fail("unknown layout " + std::string(value));
        } else if (option == "--version") {
            auto v = parseVersion(value);
            if (!v || v->version > 999 || v->subversion > 999 || v->revision > 999 ||
                v->revision < -99 || v->build > 999)
                return fail("bad version " + std::string(value) +
                            " (V.S.R-B or V.SRCn-B, each < 1000)");
            options.version = *v;
        } else if (option == "--minimum" || option == "--btl-min" || option == "--btl-max") {
            auto v = parseMajorMinor(value);
            const bool bootloader = option != "--minimum";
            // Bootloader limits are stored as major * 100 + minor, so the minor must stay below
            // 100.
            if (!v || v->major > 999 || v->minor > (bootloader ? 99 : 999))
                return fail("bad value " + std::string(value) + " for " + std::string(option));
            if (option == "--minimum")
                options.minimum = v;
            else if (option == "--btl-min")
                options.btlMin = v;
            else
                options.btlMax = v;
        } else if (option == "--config") {
            if (value.size() > 4) return fail("--config takes at most 4 characters");
            options.config = std::string(value);
        } else {
            return fail("unknown option " + std::string(option));
        }
    }
    if (options.output.empty()) return fail("no output file (-o FILE)");
    if (demo::isMeterProduct(options.product)) {
        if (options.layout || options.config)
            return fail("--layout and --config exist only for the swiftprobe");
        return 0;
    }
    if (options.product != "swiftprobe") return fail("unknown product " + options.product);
    const Layout layout = options.layout.value_or(Layout::current);
    if (layout != Layout::current && (options.minimum || options.btlMin || options.btlMax))
        return fail("--minimum, --btl-min and --btl-max exist only in the current layout");
    if (layout == Layout::oldest && options.config)
        return fail("the oldest layout has no configuration code");
    return 0;
}

// A NUL-padded text field; the text is cut to the field.
void putText(std::uint8_t* block, std::size_t offset, std::size_t size, std::string_view text) {
    std::memset(block + offset, 0, size);
    std::memcpy(block + offset, text.data(), std::min(size, text.size()));
}

void putU32(std::uint8_t* block, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        block[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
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

    const Version v = options.version.value_or(swiftprobeVersion);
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

std::string packageText(const Options& options) {
    std::vector<std::uint8_t> data(lastAddress - firstAddress + 1);
    for (std::uint32_t a = firstAddress; a <= lastAddress; ++a)
        data[a - firstAddress] = demo::dataByte(a);
    fillIdentityBlock(data.data() + (blockAddress - firstAddress), options);
    // The updater seals the application by rewriting its last word: it must be programmed.
    std::uint8_t* lastWord = data.data() + data.size() - 4;
    if (lastWord[0] == 0xFF && lastWord[1] == 0xFF && lastWord[2] == 0xFF && lastWord[3] == 0xFF)
        lastWord[0] = 0x00;

    std::string text;
    text.reserve(1300000);
    demo::RecordWriter writer(text);
    writer.header();
    std::uint32_t address = firstAddress;
    for (; address < tailStart; address += recordSize)
        writer.record('3', address, 4, data.data() + (address - firstAddress), recordSize);
    for (std::uint32_t size : tailSizes) {
        writer.record('3', address, 4, data.data() + (address - firstAddress), size);
        address += size;
    }
    writer.record('7', entryAddress, 4, nullptr, 0);
    return text;
}

// Leaves an unchanged file alone, so that the build does not embed the package again.
bool writeIfChanged(const std::string& path, const std::string& text) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream old;
            old << in.rdbuf();
            if (old.str() == text) return true;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (int rc = parseOptions(argc, argv, options)) return rc;
    std::string text;
    if (demo::isMeterProduct(options.product)) {
        const auto meter = demo::meterPackageText(
            options.product, {options.version, options.minimum, options.btlMin, options.btlMax});
        if (!meter) {
            std::fprintf(stderr,
                         "make-demo-package: the bootloader limits do not fit the %s's "
                         "identity block\n",
                         options.product.c_str());
            printUsage(stderr);
            return 2;
        }
        text = *meter;
    } else {
        text = packageText(options);
    }
    if (writeIfChanged(options.output, text)) return 0;
    std::fprintf(stderr, "make-demo-package: cannot write %s\n", options.output.c_str());
    return 1;
}
