/*
 * Builds the application that the simulated instrument holds in flash. Text from parseLayout,
 * parseAppVersion and parseMinVersion becomes the values of an InstalledApplication.
 * installApplication then generates deterministic code bytes and overlays the identity block built
 * for the chosen layout at its fixed address. It programs region 0 and the flash's last word, and
 * writes the seal last. Text fields are zero-padded, numbers are stored little-endian, and
 * failures come back as message strings while success is an empty string.
 */
#include "instrument-sim/application.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

namespace fwup::sim {
namespace {

using Block = std::array<std::uint8_t, identityBlockSize>;

// A text field of 16 bytes: NUL-padded, a 16-character text fills it without a NUL.
void putText(Block& block, std::size_t offset, std::string_view text, std::size_t field = 16) {
    // Clearing the whole field first leaves no stale bytes after a short text. A text longer than
    // the field is cut, and offset plus field must stay inside the block.
    std::memset(&block[offset], 0, field);
    std::memcpy(&block[offset], text.data(), std::min(text.size(), field));
}

// Stores the word little-endian: 0x11223344 becomes the bytes 44 33 22 11 from offset onward.
void putWord(Block& block, std::size_t offset, std::uint32_t value) {
    for (int k = 0; k < 4; ++k)
        block[offset + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

std::string versionText(const AppVersion& v) {
    char text[40];
    // A negative revision marks a release candidate: version 1, subversion 2, revision -3 and
    // build 4 give V001.002RC03-004, while revision 3 gives V001.002.003-004.
    if (v.revision < 0)
        std::snprintf(text, sizeof text, "V%03hd.%03hdRC%02hd-%03hd", v.version, v.subversion,
                      static_cast<short>(-v.revision), v.build);
    else
        std::snprintf(text, sizeof text, "V%03hd.%03hd.%03hd-%03hd", v.version, v.subversion,
                      v.revision, v.build);
    return text;
}

std::string twoNumberText(short major, short minor, const char* suffix) {
    char text[40];
    std::snprintf(text, sizeof text, "V%03hd.%03hd%s", major, minor, suffix);
    return text;
}

// Accepts only a whole decimal string from 0 to 999. Empty text, a sign, trailing characters or a
// larger value return false and leave out untouched.
bool parseShort(std::string_view text, std::int16_t& out) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 0 || value > 999)
        return false;
    out = static_cast<std::int16_t>(value);
    return true;
}

// Always yields at least one part: "1..2" gives "1", "" and "2", and text without the separator
// comes back whole.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

} // namespace

std::optional<IdentityLayout> parseLayout(std::string_view text) {
    if (text == "current") return IdentityLayout::current;
    if (text == "com") return IdentityLayout::com;
    if (text == "oldest") return IdentityLayout::oldest;
    if (text == "later") return IdentityLayout::later;
    return std::nullopt;
}

std::string_view layoutName(IdentityLayout layout) {
    switch (layout) {
    case IdentityLayout::current:
        return "current";
    case IdentityLayout::com:
        return "com";
    case IdentityLayout::oldest:
        return "oldest";
    case IdentityLayout::later:
        return "later";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

std::optional<AppVersion> parseAppVersion(std::string_view text) {
    const auto parts = split(text, '.');
    AppVersion v;
    // Four parts are a plain release, such as 1.2.3.4.
    if (parts.size() == 4) {
        if (parseShort(parts[0], v.version) && parseShort(parts[1], v.subversion) &&
            parseShort(parts[2], v.revision) && parseShort(parts[3], v.build))
            return v;
        return std::nullopt;
    }
    if (parts.size() == 3) {
        // Three parts carry a release candidate in the middle one: 5.10rc2.7 gives version 5,
        // subversion 10, revision -2 and build 7. The rc must be lowercase and its number 1 to 99,
        // so these revisions never overlap the plain ones, which are 0 or more.
        const auto rc = parts[1].find("rc");
        std::int16_t candidate = 0;
        if (rc == std::string_view::npos || !parseShort(parts[0], v.version) ||
            !parseShort(parts[1].substr(0, rc), v.subversion) ||
            !parseShort(parts[1].substr(rc + 2), candidate) || candidate == 0 || candidate > 99 ||
            !parseShort(parts[2], v.build))
            return std::nullopt;
        v.revision = static_cast<std::int16_t>(-candidate);
        return v;
    }
    return std::nullopt;
}

// Takes exactly two numbers, so 2.5 gives {2, 5}.
std::optional<std::array<std::int16_t, 2>> parseMinVersion(std::string_view text) {
    const auto parts = split(text, '.');
    std::array<std::int16_t, 2> v{};
    if (parts.size() != 2 || !parseShort(parts[0], v[0]) || !parseShort(parts[1], v[1]))
        return std::nullopt;
    return v;
}

Block buildIdentityBlock(const InstalledApplication& app) {
    // Zero-initialised, so every byte that no layout writes stays 0.
    Block block{};
    const std::string version = versionText(app.version);
    std::uint32_t config = 0;
    // Packs config[0] into the lowest byte: {1, 2, 3, 4} gives 0x04030201.
    for (int k = 0; k < 4; ++k)
        config |= std::uint32_t{app.config[k]} << (8 * k);

    // The layouts place the same kinds of data at different offsets. The com layout stores config
    // and version 16 bytes earlier than current and later do.
    switch (app.layout) {
    case IdentityLayout::current:
    case IdentityLayout::later: // the same fields behind a link tag of its own
        putText(block, 0x000, "SWIFTPROBEnetline", 32);
        putText(block, 0x040, "LMR-Hallborn");
        putText(block, 0x080, "SWIFTPROBE");
        putText(block, 0x0B0,
                app.layout == IdentityLayout::later ? "ETH-PID 0815" : "LAN-PID 0815");
        putWord(block, 0x110, config);
        putText(block, 0x120, version);
        putText(block, 0x140, "Measuring probe", 32);
        putText(block, 0x190, twoNumberText(1, 0, "U"));
        putText(block, 0x1A0, twoNumberText(2, 0, "U"));
        putText(block, 0x1B0, twoNumberText(app.minVersion, app.minSubversion, ""));
        break;
    case IdentityLayout::com:
        putText(block, 0x000, "SWIFTPROBEnetline", 32);
        putText(block, 0x040, "LMR-Hallborn");
        putText(block, 0x080, "SWIFTPROBE");
        putText(block, 0x0B0, "COM1 RS232");
        putWord(block, 0x100, config);
        putText(block, 0x110, version);
        putText(block, 0x140, "Measuring probe", 32);
        break;
    case IdentityLayout::oldest:
        putText(block, 0x000, "Measuring probe", 32);
        putText(block, 0x020, "SWIFTPROBE");
        // Each number goes into a 32-bit word through a 16-bit cast, so a release-candidate
        // revision of -3 is stored as 0x0000FFFD.
        putWord(block, 0x038, static_cast<std::uint16_t>(app.version.version));
        putWord(block, 0x03C, static_cast<std::uint16_t>(app.version.subversion));
        putWord(block, 0x040, static_cast<std::uint16_t>(app.version.revision));
        putWord(block, 0x044, static_cast<std::uint16_t>(app.version.build));
        putText(block, 0x0E8, "LMR-Hallborn");
        break;
    }
    return block;
}

std::vector<std::uint8_t> applicationCode(std::size_t size) {
    std::vector<std::uint8_t> code(size);
    // A fixed seed and a linear congruential step make the code identical for the same size on
    // every run. Each byte is the top byte of the state.
    std::uint32_t state = 0x2545F491;
    for (auto& b : code) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return code;
}

std::string installApplication(FlashModel& flash, const InstalledApplication& app) {
    const FlashRange region0 = flash.region(0);
    // The block must lie wholly inside region 0 because it is copied into the buffer that is
    // programmed there.
    if (!region0.contains(identityBlockAddress, identityBlockSize))
        return "region 0 does not hold the identity block at 0x104040";
    if (app.codeSize > region0.length - 4) return "the application code does not fit region 0";

    std::vector<std::uint8_t> code = applicationCode(app.codeSize);
    const auto block = buildIdentityBlock(app);
    const std::uint32_t blockOffset = identityBlockAddress - region0.start;
    // Code that ends before the block's end is padded with 0xFF up to it. For example, with region
    // 0 at 0x100000 and the block at 0x104040, the offset is 0x4040 and the buffer grows to 0x4040
    // plus the block size.
    if (code.size() < blockOffset + identityBlockSize)
        code.resize(blockOffset + identityBlockSize, 0xFF);
    std::memcpy(&code[blockOffset], block.data(), block.size());

    const std::uint8_t lastWord[4] = {0xA5, 0x5A, 0xC3, 0x3C};
    // A true result from program means failure. The last word is tried only after the code
    // succeeds, and the seal is written only after both succeed.
    if (flash.program(region0.start, code) || flash.program(flash.lastWordAddress(), lastWord))
        return "the flash is not erased";
    flash.writeSeal();
    // An empty string signals success to the caller.
    return {};
}

} // namespace fwup::sim
