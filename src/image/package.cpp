#include "image/package.h"

#include "image/srecord.h"
#include "platform/resources.h"
#include "platform/text.h"

#include <cstring>
#include <optional>
#include <string_view>

namespace fwup {

namespace {

// A value of digits only, as a 16-bit number (wrapping like the 16-bit field it lands in).
std::optional<std::uint16_t> decimal16(std::string_view value) {
    std::uint16_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        number = static_cast<std::uint16_t>(number * 10 + (c - '0'));
    }
    return number;
}

// Applies one KEY=VALUE override; false when the word is malformed or the key unknown.
bool applyOverride(std::string_view word, ImageDescriptor& d) {
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos || eq + 1 == word.size()) return false;
    const std::string_view key = word.substr(0, eq);
    const std::string_view value = word.substr(eq + 1);

    if (equalsIgnoreCase(key, "CONFIG")) {
        std::memset(d.config, 0, sizeof d.config);
        std::memcpy(d.config, value.data(), std::min(value.size(), sizeof d.config));
        return true;
    }
    struct NumericKey {
        std::string_view name;
        void (*store)(ImageDescriptor&, std::uint16_t);
    };
    static constexpr NumericKey numericKeys[] = {
        {"VERSION",
         [](ImageDescriptor& d, std::uint16_t v) { d.version = static_cast<std::int16_t>(v); }},
        {"SUBVERSION",
         [](ImageDescriptor& d, std::uint16_t v) { d.subversion = static_cast<std::int16_t>(v); }},
        {"REVISION",
         [](ImageDescriptor& d, std::uint16_t v) { d.revision = static_cast<std::int16_t>(v); }},
        {"BUILD",
         [](ImageDescriptor& d, std::uint16_t v) { d.build = static_cast<std::int16_t>(v); }},
        {"BTL_MIN", [](ImageDescriptor& d, std::uint16_t v) { d.btlMin = v; }},
        {"BTL_MAX", [](ImageDescriptor& d, std::uint16_t v) { d.btlMax = v; }},
        {"VERSION_MIN", [](ImageDescriptor& d, std::uint16_t v) { d.versionMin = v; }},
        {"SUBVERSION_MIN", [](ImageDescriptor& d, std::uint16_t v) { d.subversionMin = v; }},
    };
    for (const NumericKey& k : numericKeys) {
        if (!equalsIgnoreCase(key, k.name)) continue;
        const std::optional<std::uint16_t> number = decimal16(value);
        if (!number) return false;
        k.store(d, *number);
        return true;
    }
    return false;
}

} // namespace

std::unique_ptr<FirmwareImage> loadFirmwarePackage(const Resources& resources,
                                                   std::span<const std::string> words,
                                                   const DescriptorCodec* codec,
                                                   PackageState& state) {
    std::unique_ptr<FirmwareImage> image;
    if (const std::optional<Bytes> text = resources.data("IMAGE", 402); text && !text->empty()) {
        image = FirmwareImage::create();
        std::string message; // not shown: the job thread reports the missing package
        if (image && parseSRecords(*image, reinterpret_cast<const char*>(text->data()),
                                   text->size(), message) != 0)
            image.reset();
    }

    state.downgradeAllowed.store(0);
    if (!image) return nullptr;

    ImageDescriptor overridden{};
    if (codec) codec->readImageDescriptor(*image, overridden, 1);

    bool anyAccepted = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (equalsIgnoreCase(words[i], "-D")) {
            if (++i < words.size() && applyOverride(words[i], overridden)) anyAccepted = true;
        } else if (equalsIgnoreCase(words[i], "-DOWNGRADE")) {
            state.downgradeAllowed.store(1);
        }
    }

    if (anyAccepted) {
        if (codec) codec->writeImageDescriptor(*image, overridden);
        image->commitWrites();
    }

    if (codec) {
        ImageDescriptor current = state.currentDescriptor.get();
        codec->readImageDescriptor(*image, current, 0);
        state.currentDescriptor.set(current);
    } else {
        state.currentDescriptor.set(ImageDescriptor{});
    }
    return image;
}

} // namespace fwup
