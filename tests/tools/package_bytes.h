#pragma once

#include "image/firmware_image.h"
#include "image/srecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fwup::test {

// A package text read with the updater's own reader; `image` is empty when the reader refused it
// (`message` says why).
struct ReadPackage {
    std::unique_ptr<FirmwareImage> image;
    std::string message;

    explicit ReadPackage(const std::string& text) : image(FirmwareImage::create()) {
        if (parseSRecords(*image, text.data(), text.size(), message) != 0) image.reset();
    }

    std::vector<RegionSpan> regions() const {
        std::vector<RegionSpan> out;
        auto held = image->lock();
        for (std::uint32_t i = 0; auto region = image->regionAt(i); ++i)
            out.push_back(*region);
        return out;
    }

    // `count` bytes from `address` (0xFF where the image holds nothing).
    std::string bytes(std::uint32_t address, std::uint32_t count) const {
        std::string out(count, '\0');
        image->readFilled(address, count, reinterpret_cast<std::uint8_t*>(out.data()));
        return out;
    }

    // The NUL-terminated text at `address`, at most `size` characters.
    std::string text(std::uint32_t address, std::uint32_t size = 16) const {
        std::string field = bytes(address, size);
        return field.substr(0, field.find('\0'));
    }
};

} // namespace fwup::test
