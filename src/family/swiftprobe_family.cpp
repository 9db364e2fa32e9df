#include "family/swiftprobe_family.h"

#include "family/flash_access.h"
#include "image/firmware_image.h"
#include "platform/codes.h"
#include "platform/little_endian.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>

namespace fwup {

namespace {

constexpr std::uint8_t commandWriteBlock = 2;
constexpr unsigned answerTimeoutMs = 1000;

constexpr std::uint32_t readChunk = 120; // flash bytes per memory read request
constexpr std::uint8_t sealMarker[4] = {0x21, 0x43, 0x65, 0x87};

constexpr std::size_t fieldSize = 16;
constexpr std::string_view makerName = "LMR-Hallborn";
constexpr std::string_view familyName = "SWIFTPROBE";

// Where things lie in the identity block, by layout.
namespace at {
constexpr std::size_t oldFamily = 0x020;
constexpr std::size_t oldVersionWords = 0x038;
constexpr std::size_t oldMaker = 0x0E8;
constexpr std::size_t maker = 0x040;
constexpr std::size_t family = 0x080;
constexpr std::size_t linkTag = 0x0B0;
constexpr std::size_t comConfig = 0x100;
constexpr std::size_t comVersion = 0x110;
constexpr std::size_t config = 0x110;
constexpr std::size_t version = 0x120;
constexpr std::size_t btlMin = 0x190;
constexpr std::size_t btlMax = 0x1A0;
constexpr std::size_t minimum = 0x1B0;
} // namespace at

using Block = std::array<std::uint8_t, SwiftprobeFamily::blockSize>;

// A text field of the block as a NUL-terminated text that never reaches past its 16 bytes.
struct FieldText {
    char chars[fieldSize + 1] = {};

    FieldText(const Block& block, std::size_t offset) {
        std::memcpy(chars, block.data() + offset, fieldSize);
    }
    std::string_view view() const { return chars; }
};

bool isScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// sscanf for the few directives these texts use: white space, literal characters, "%d" and
// "%<width>hd" (the width counts a sign). Stores the numbers found, in order, as far as `out`
// reaches, and returns how many were found. Numbers beyond int saturate rather than being
// undefined; "%hd" keeps the low 16 bits like a short would.
int scanNumbers(std::string_view text, std::string_view format, std::span<int> out) {
    std::size_t in = 0;
    int found = 0;
    std::size_t f = 0;
    while (f < format.size()) {
        const char fc = format[f];
        if (isScanSpace(fc)) {
            while (in < text.size() && isScanSpace(text[in]))
                ++in;
            ++f;
            continue;
        }
        if (fc != '%') {
            if (in >= text.size() || text[in] != fc) return found;
            ++in;
            ++f;
            continue;
        }
        ++f;
        std::size_t width = 0;
        while (f < format.size() && isDigit(format[f]))
            width = width * 10 + (format[f++] - '0');
        bool isShort = false;
        if (f < format.size() && format[f] == 'h') {
            isShort = true;
            ++f;
        }
        ++f; // 'd', the only conversion used
        while (in < text.size() && isScanSpace(text[in]))
            ++in;
        const std::size_t limit = width == 0 ? text.size() : width;
        std::size_t used = 0;
        bool negative = false;
        if (in < text.size() && used < limit && (text[in] == '+' || text[in] == '-')) {
            negative = text[in] == '-';
            ++in;
            ++used;
        }
        long long value = 0;
        bool anyDigit = false;
        while (in < text.size() && used < limit && isDigit(text[in])) {
            value = std::min(value * 10 + (text[in] - '0'), 1LL << 40);
            anyDigit = true;
            ++in;
            ++used;
        }
        if (!anyDigit) return found;
        if (negative) value = -value;
        int number = static_cast<int>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
        if (isShort) number = static_cast<std::int16_t>(number);
        if (static_cast<std::size_t>(found) < out.size()) out[found] = number;
        ++found;
    }
    return found;
}

// The version text rule: the four numbers of "V%03hd.%03hd.%03hd-%03hd", or for a release
// candidate "V%03hd.%03hdRC%02hd-%03hd" with the candidate stored as a negative revision.
// Fields the text does not supply keep their values.
void scanVersionText(const Block& block, std::size_t offset, std::int16_t& version,
                     std::int16_t& subversion, std::int16_t& revision, std::int16_t& build) {
    const FieldText text(block, offset);
    int numbers[4] = {};
    int found = scanNumbers(text.view(), "V%03hd.%03hd.%03hd-%03hd", numbers);
    if (found == 2) {
        found = scanNumbers(text.view(), "V%03hd.%03hdRC%02hd-%03hd", numbers);
        if (found >= 3) numbers[2] = -numbers[2];
    }
    std::int16_t* fields[4] = {&version, &subversion, &revision, &build};
    for (int i = 0; i < found && i < 4; ++i)
        *fields[i] = static_cast<std::int16_t>(numbers[i]);
}

// "V%03hd.%03hd" into a zeroed pair (the minimum firmware version).
void scanMinimum(const Block& block, std::uint16_t& versionMin, std::uint16_t& subversionMin) {
    int numbers[2] = {};
    const int found = scanNumbers(FieldText(block, at::minimum).view(), "V%03hd.%03hd", numbers);
    versionMin = found >= 1 ? static_cast<std::uint16_t>(numbers[0]) : 0;
    subversionMin = found >= 2 ? static_cast<std::uint16_t>(numbers[1]) : 0;
}

// A bootloader limit "V%03hd.%03hdU" as major * 100 + minor; missing numbers count as 0.
std::uint16_t scanBootloaderLimit(const Block& block, std::size_t offset) {
    int numbers[2] = {};
    scanNumbers(FieldText(block, offset).view(), "V%03hd.%03hdU", numbers);
    return static_cast<std::uint16_t>(numbers[0] * 100 + numbers[1]);
}

// A text of at most 16 characters into its field: a full-length text has no NUL, a shorter one
// gets one NUL and the rest of the field keeps what it held.
void putFieldText(Block& block, std::size_t offset, const char* text) {
    const std::size_t length = std::min(std::strlen(text), fieldSize);
    std::memcpy(block.data() + offset, text, length);
    if (length < fieldSize) block[offset + length] = 0;
}

} // namespace

int SwiftprobeFamily::identifyTarget(ProtocolOps& ops, ImageDescriptor& descriptor,
                                     const TargetInfo& target) const {
    char targetName[sizeof descriptor.targetName + 1] = {};
    std::memcpy(targetName, descriptor.targetName, sizeof descriptor.targetName);
    int numbers[2] = {};
    if (scanNumbers(targetName, "SWIFTPROBEnetline %d.%d", numbers) == 2 ||
        scanNumbers(targetName, "SWIFTPROBE %d.%d", numbers) == 2)
        descriptor.bootloaderVersion =
            static_cast<std::uint16_t>(static_cast<long long>(numbers[0]) * 100 + numbers[1]);

    // Only a target whose application was sealed after a complete update is worth reading. A
    // seal that could not be read fails the identification; one that reads cleanly as missing
    // means there is no application, and so no versions.
    const std::uint32_t sealAddress = target.regionStart[0] + target.regionLength[0] - 4;
    std::uint8_t seal[8];
    if (const int read = readMemory(ops, sealAddress, seal); read != 0) return read;
    if (std::all_of(seal, seal + 4, [](std::uint8_t b) { return b == 0xFF; }) ||
        std::memcmp(seal + 4, sealMarker, sizeof sealMarker) != 0)
        return result::noVersionData;

    // A sealed application whose identity block the flash does not hold whole has a version
    // nobody can read.
    if (!liesInFlash(target.regionStart, target.regionLength, blockAddress, blockSize))
        return result::versionUnknown;
    Block block;
    for (std::uint32_t done = 0; done < blockSize;) {
        const std::uint32_t chunk = std::min(blockSize - done, readChunk);
        if (readMemory(ops, blockAddress + done, std::span(block).subspan(done, chunk)) != 0)
            return result::noAnswer;
        done += chunk;
    }

    auto text = [&block](std::size_t offset) {
        return std::string(FieldText(block, offset).view());
    };

    if (text(at::oldMaker) == makerName && text(at::oldFamily) == familyName) {
        std::int16_t* fields[4] = {&descriptor.targetVersion, &descriptor.targetSubversion,
                                   &descriptor.targetRevision, &descriptor.targetBuild};
        for (int i = 0; i < 4; ++i)
            *fields[i] = static_cast<std::int16_t>(le32(&block[at::oldVersionWords + 4 * i]));
        descriptor.versionMin = descriptor.subversionMin = 0;
        std::memset(descriptor.targetConfig, 0, sizeof descriptor.targetConfig);
        return 0;
    }

    const bool named = text(at::maker) == makerName && text(at::family) == familyName;
    if (named && std::memcmp(&block[at::linkTag], "COM", 3) == 0) {
        scanVersionText(block, at::comVersion, descriptor.targetVersion,
                        descriptor.targetSubversion, descriptor.targetRevision,
                        descriptor.targetBuild);
        descriptor.versionMin = descriptor.subversionMin = 0;
        std::memcpy(descriptor.targetConfig, &block[at::comConfig], sizeof descriptor.targetConfig);
        return 0;
    }
    if (named && std::memcmp(&block[at::linkTag], "LAN-PID", 7) == 0) {
        scanVersionText(block, at::version, descriptor.targetVersion, descriptor.targetSubversion,
                        descriptor.targetRevision, descriptor.targetBuild);
        scanMinimum(block, descriptor.versionMin, descriptor.subversionMin);
        std::memcpy(descriptor.targetConfig, &block[at::config], sizeof descriptor.targetConfig);
        return 0;
    }
    return result::versionUnknown; // a block read whole, in no layout we know
}

// A package image without any byte of the identity block states nothing: its package fields
// read as 0 (no bootloader bounds, version 0.0.0-0, configuration four NUL bytes). Where only
// part of the block is there, the missing bytes read 0xFF like erased flash. An image whose lock
// can't be had reads as one without data, as the image's own operations do.
int SwiftprobeFamily::readImageDescriptor(FirmwareImage& image, ImageDescriptor& descriptor,
                                          int withMinimum) const {
    Block block;
    if (!readPackageIdentity(image, blockAddress, block, descriptor, withMinimum)) {
        std::memset(descriptor.config, 0, sizeof descriptor.config);
        return 0;
    }

    scanVersionText(block, at::version, descriptor.version, descriptor.subversion,
                    descriptor.revision, descriptor.build);
    descriptor.btlMin = scanBootloaderLimit(block, at::btlMin);
    descriptor.btlMax = scanBootloaderLimit(block, at::btlMax);
    std::memcpy(descriptor.config, &block[at::config], sizeof descriptor.config);
    if (withMinimum) scanMinimum(block, descriptor.versionMin, descriptor.subversionMin);
    return 0;
}

// An image without the block gets one: erased bytes (0xFF) around the written fields, which is
// what the flash holds there anyway.
int SwiftprobeFamily::writeImageDescriptor(FirmwareImage& image,
                                           const ImageDescriptor& descriptor) const {
    Block block;
    rewriteIdentityBlock(image, blockAddress, block, [&] {
        char text[48];
        std::snprintf(text, sizeof text, "V%03hd.%03hd.%03hd-%03hd", descriptor.version,
                      descriptor.subversion, descriptor.revision, descriptor.build);
        putFieldText(block, at::version, text);
        std::snprintf(text, sizeof text, "V%03hd.%03hdU",
                      static_cast<short>(descriptor.btlMin / 100),
                      static_cast<short>(descriptor.btlMin % 100));
        putFieldText(block, at::btlMin, text);
        std::snprintf(text, sizeof text, "V%03hd.%03hdU",
                      static_cast<short>(descriptor.btlMax / 100),
                      static_cast<short>(descriptor.btlMax % 100));
        putFieldText(block, at::btlMax, text);
        std::memcpy(&block[at::config], descriptor.config, sizeof descriptor.config);
        std::snprintf(text, sizeof text, "V%03hd.%03hd", static_cast<short>(descriptor.versionMin),
                      static_cast<short>(descriptor.subversionMin));
        putFieldText(block, at::minimum, text);
    });
    return 0;
}

int SwiftprobeFamily::finishHook(ProtocolOps& ops, FirmwareImage* image, ImageDescriptor&,
                                 const TargetInfo& target) const {
    if (!image) return result::noImage;
    // Writing the last word of region 0 once more, by itself, is what seals the application.
    const std::uint32_t sealAddress = target.regionStart[0] + target.regionLength[0] - 4;
    std::uint8_t request[8];
    putLe32(request, sealAddress);
    {
        // The image's bytes of that word, 0xFF where it has none; a word that could not be read
        // is not written.
        auto lock = image->lock();
        if (!lock.owns_lock()) return result::noImage;
        for (std::uint32_t i = 0; i < 4; ++i) {
            const int value = image->byteAt(sealAddress + i);
            request[4 + i] = value < 0 ? 0xFF : static_cast<std::uint8_t>(value);
        }
    }

    int r = ops.sendCommand(commandWriteBlock, request, answerTimeoutMs);
    if (r != result::unexpectedFrame) return r;
    std::array<std::uint8_t, 16> answer{};
    std::size_t length = 0;
    r = ops.readResponseRest(commandWriteBlock, answer, &length, answerTimeoutMs, 1);
    if (r != 0) return r;
    // An error report without its status byte, or one that reports no error, must not pass
    // for success.
    const int status = length == 0 ? 0 : answer[0];
    return status != 0 ? status : result::noAnswer;
}

} // namespace fwup
