/*
 * Loads the package embedded in the program's resources into a firmware image and lets "-D
 * KEY=VALUE" words rewrite the package's identity block. overrideProblem runs every override
 * against a scratch descriptor, so a caller can refuse bad words before any load.
 * loadFirmwarePackage parses the S-record text and reads the package descriptor together with its
 * minimums. It then applies the overrides that pass applyOverride, writes the result back through
 * the codec and commits it. Last, it publishes the package fields into currentDescriptor, reading
 * them back after any rewrite.
 */
#include "image/package.h"

#include "image/srecord.h"
#include "platform/resources.h"
#include "platform/text.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace fwup {

namespace {

// The fields "-D KEY=VALUE" may set, and the values each takes. VERSION, SUBVERSION and the
// minimum pair take part in the downgrade rule by their low byte only, so a larger value would
// be judged as another version: they are kept to 0..255.
struct NumericKey {
    std::string_view name;
    // Inclusive bounds, checked in applyOverride before store is called.
    long min;
    long max;
    void (*store)(ImageDescriptor&, long);
};

constexpr NumericKey numericKeys[] = {
    {"VERSION", 0, 255,
     [](ImageDescriptor& d, long v) { d.version = static_cast<std::int16_t>(v); }},
    {"SUBVERSION", 0, 255,
     [](ImageDescriptor& d, long v) { d.subversion = static_cast<std::int16_t>(v); }},
    {"REVISION", INT16_MIN, INT16_MAX,
     [](ImageDescriptor& d, long v) { d.revision = static_cast<std::int16_t>(v); }},
    {"BUILD", INT16_MIN, INT16_MAX,
     [](ImageDescriptor& d, long v) { d.build = static_cast<std::int16_t>(v); }},
    {"BTL_MIN", 0, UINT16_MAX,
     [](ImageDescriptor& d, long v) { d.btlMin = static_cast<std::uint16_t>(v); }},
    {"BTL_MAX", 0, UINT16_MAX,
     [](ImageDescriptor& d, long v) { d.btlMax = static_cast<std::uint16_t>(v); }},
    {"VERSION_MIN", 0, 255,
     [](ImageDescriptor& d, long v) { d.versionMin = static_cast<std::uint16_t>(v); }},
    {"SUBVERSION_MIN", 0, 255,
     [](ImageDescriptor& d, long v) { d.subversionMin = static_cast<std::uint16_t>(v); }},
};

// A decimal number with an optional sign; none for anything else (or more than 6 digits).
std::optional<long> decimal(std::string_view value) {
    bool negative = false;
    if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    // The sign is stripped before the length check, so "-999999" still parses and six digits
    // cannot overflow a long. "+255" gives 255, while "", "-" and "1234567" give none.
    if (value.empty() || value.size() > 6) return std::nullopt;
    long number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return negative ? -number : number;
}

// Applies one KEY=VALUE override to `d`; empty when it was applied, else what is wrong with it.
std::string applyOverride(std::string_view word, ImageDescriptor& d) {
    const std::size_t eq = word.find('=');
    // eq == 0 is an empty key, so "=5" is rejected. An empty value passes here: "VERSION=" then
    // fails in decimal, and "CONFIG=" zeroes the whole field.
    if (eq == std::string_view::npos || eq == 0)
        return "-D " + std::string(word) + ": expected KEY=VALUE";
    const std::string_view key = word.substr(0, eq);
    const std::string_view value = word.substr(eq + 1);

    if (equalsIgnoreCase(key, "CONFIG")) {
        if (value.size() > sizeof d.config)
            return "-D " + std::string(word) + ": CONFIG takes at most 4 characters";
        // Zero first, so a shorter value is zero-padded. A 4-character value leaves no terminator.
        std::memset(d.config, 0, sizeof d.config);
        std::memcpy(d.config, value.data(), value.size());
        return {};
    }
    for (const NumericKey& k : numericKeys) {
        // Keys match case-insensitively, and the first table entry that matches decides.
        if (!equalsIgnoreCase(key, k.name)) continue;
        const std::optional<long> number = decimal(value);
        if (!number || *number < k.min || *number > k.max)
            return "-D " + std::string(word) + ": " + std::string(k.name) +
                   " takes a number from " + std::to_string(k.min) + " to " + std::to_string(k.max);
        k.store(d, *number);
        return {};
    }
    return "-D " + std::string(word) +
           ": unknown key (VERSION, SUBVERSION, REVISION, BUILD, CONFIG, BTL_MIN, BTL_MAX, "
           "VERSION_MIN, SUBVERSION_MIN)";
}

} // namespace

std::string overrideProblem(std::span<const std::string> words) {
    ImageDescriptor scratch{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        // "-DOWNGRADE" is not "-D", so it is skipped here. A "-D" consumes the next word whatever
        // it is.
        if (!equalsIgnoreCase(words[i], "-D")) continue;
        if (++i >= words.size()) return "-D needs a KEY=VALUE after it";
        if (std::string problem = applyOverride(words[i], scratch); !problem.empty())
            return problem;
    }
    return {};
}

std::unique_ptr<FirmwareImage> loadFirmwarePackage(const Resources& resources,
                                                   std::span<const std::string> words,
                                                   const DescriptorCodec* codec,
                                                   PackageState& state) {
    std::unique_ptr<FirmwareImage> image;
    std::string problem = "the program carries no firmware package";
    // A resource that is present but empty is treated the same as a missing one.
    if (const std::optional<Bytes> text = resources.data("IMAGE", 402); text && !text->empty()) {
        image = FirmwareImage::create();
        if (!image) {
            problem = "there is no memory for the firmware package";
        } else {
            // On failure parseSRecords fills `problem` with its own "Error in line ..." message.
            problem.clear(); // the reader says what is wrong, if anything
            if (parseSRecords(*image, reinterpret_cast<const char*>(text->data()), text->size(),
                              problem) != 0)
                image.reset();
        }
    }

    // Reset before the early return, so a failed load never leaves a downgrade permitted. An empty
    // load problem marks a good load.
    state.downgradeAllowed.store(0);
    state.setLoadProblem(image ? std::string() : problem);
    if (!image) return nullptr;

    ImageDescriptor overridden{};
    // withMinimum 1, so the overrides start from the package's own values, minimums included. With
    // no codec they start from zeros and are never written.
    if (codec) codec->readImageDescriptor(*image, overridden, 1);

    bool anyAccepted = false;
    // Unlike overrideProblem, a bad override is silently skipped here. In "-D -DOWNGRADE" the
    // second word is taken as the override, fails, and downgrade stays off.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (equalsIgnoreCase(words[i], "-D")) {
            if (++i < words.size() && applyOverride(words[i], overridden).empty())
                anyAccepted = true;
        } else if (equalsIgnoreCase(words[i], "-DOWNGRADE")) {
            state.downgradeAllowed.store(1);
        }
    }

    // Nothing is written or committed unless at least one override was accepted.
    if (anyAccepted) {
        if (codec) codec->writeImageDescriptor(*image, overridden);
        image->commitWrites();
    }

    if (codec) {
        ImageDescriptor current = state.currentDescriptor.get();
        // withMinimum 0 leaves versionMin and subversionMin as the record held them. set keeps the
        // identification verdicts, so only the package fields change.
        codec->readImageDescriptor(*image, current, 0);
        state.currentDescriptor.set(current);
    } else {
        // With no codec the whole record, target fields included, becomes zero.
        state.currentDescriptor.set(ImageDescriptor{});
    }
    return image;
}

} // namespace fwup
