#include "link/hid_descriptor.h"

#include <algorithm>
#include <array>
#include <vector>

namespace fwup {

namespace {

// Item types and the tags this parser acts on.
enum ItemType : std::uint8_t { mainItem = 0, globalItem = 1, localItem = 2 };
enum MainTag : std::uint8_t {
    input = 0x8,
    output = 0x9,
    collection = 0xA,
    feature = 0xB,
    endCollection = 0xC
};
enum GlobalTag : std::uint8_t {
    usagePage = 0x0,
    reportSize = 0x7,
    reportId = 0x8,
    reportCount = 0x9,
    push = 0xA,
    pop = 0xB
};
enum LocalTag : std::uint8_t { usage = 0x0 };

constexpr std::uint8_t longItemPrefix = 0xFE;

// The state the global items build up; Push and Pop save and restore it whole.
struct Globals {
    std::uint32_t usagePage = 0;
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint32_t reportId = 0;
};

// Bits of each report of one kind, by report id (0: the device numbers none).
using ReportBits = std::array<std::uint64_t, 256>;

// The length a kind of report takes on the wire: the longest report's bytes plus the id byte.
std::uint32_t reportLength(const ReportBits& bits) {
    const std::uint64_t longest = *std::max_element(bits.begin(), bits.end());
    return longest == 0 ? 0 : static_cast<std::uint32_t>((longest + 7) / 8 + 1);
}

} // namespace

std::optional<HidCapabilities> parseReportDescriptor(std::span<const std::uint8_t> descriptor) {
    if (descriptor.size() > maxHidDescriptorLength) return std::nullopt;
    // Bits beyond this make a report longer than any device may declare.
    constexpr std::uint64_t maxBits = std::uint64_t{maxHidReportLength - 1} * 8;

    HidCapabilities caps;
    Globals globals;
    std::vector<Globals> saved;
    std::optional<std::uint32_t> firstUsage; // the first Usage since the last main item
    bool extendedUsage = false;              // it was given with its page (4 bytes)
    bool topLevelSeen = false;
    unsigned depth = 0;
    ReportBits inputBits{}, outputBits{}, featureBits{};

    std::size_t at = 0;
    while (at < descriptor.size()) {
        const std::uint8_t prefix = descriptor[at++];
        if (prefix == longItemPrefix) {
            // No long item is defined; skip its data.
            if (at + 2 > descriptor.size()) return std::nullopt;
            const std::size_t size = descriptor[at];
            at += 2;
            if (at + size > descriptor.size()) return std::nullopt;
            at += size;
            continue;
        }
        constexpr std::size_t sizes[] = {0, 1, 2, 4};
        const std::size_t size = sizes[prefix & 3];
        if (at + size > descriptor.size()) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value |= std::uint32_t{descriptor[at + i]} << (8 * i);
        at += size;

        const auto type = static_cast<std::uint8_t>((prefix >> 2) & 3);
        const auto tag = static_cast<std::uint8_t>(prefix >> 4);
        if (type == mainItem) {
            const auto addBits = [&](ReportBits& bits) {
                std::uint64_t& total = bits[globals.reportId];
                total += std::uint64_t{globals.reportSize} * globals.reportCount;
                return total <= maxBits;
            };
            switch (tag) {
            case input:
                if (!addBits(inputBits)) return std::nullopt;
                break;
            case output:
                if (!addBits(outputBits)) return std::nullopt;
                break;
            case feature:
                if (!addBits(featureBits)) return std::nullopt;
                break;
            case collection:
                if (depth == 0 && !topLevelSeen) {
                    const std::uint32_t named = firstUsage.value_or(0);
                    caps.usagePage =
                        static_cast<std::uint16_t>(extendedUsage ? named >> 16 : globals.usagePage);
                    caps.usage = static_cast<std::uint16_t>(named);
                    topLevelSeen = true;
                }
                ++depth;
                break;
            case endCollection:
                if (depth == 0) return std::nullopt;
                --depth;
                break;
            default:
                break;
            }
            firstUsage.reset(); // local items last until the next main item
            extendedUsage = false;
        } else if (type == globalItem) {
            switch (tag) {
            case usagePage:
                globals.usagePage = value;
                break;
            case reportSize:
                globals.reportSize = value;
                break;
            case reportCount:
                globals.reportCount = value;
                break;
            case reportId:
                if (value == 0 || value > 255) return std::nullopt;
                globals.reportId = value;
                caps.numberedReports = true;
                break;
            case push:
                saved.push_back(globals);
                break;
            case pop:
                if (saved.empty()) return std::nullopt;
                globals = saved.back();
                saved.pop_back();
                break;
            default:
                break;
            }
        } else if (type == localItem && tag == usage && !firstUsage) {
            firstUsage = value;
            extendedUsage = size == 4;
        }
    }

    caps.inputReportLength = reportLength(inputBits);
    caps.outputReportLength = reportLength(outputBits);
    caps.featureReportLength = reportLength(featureBits);
    return caps;
}

} // namespace fwup
