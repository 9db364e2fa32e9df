#pragma once

#include "platform/resources.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace fwup {

// A decoded picture for the toolkit: rows top to bottom, `depth` bytes a pixel (3: R, G, B;
// 4: R, G, B, alpha), no row padding.
struct RgbImage {
    int width = 0;
    int height = 0;
    int depth = 3;
    std::vector<std::uint8_t> pixels;
};

// The picture of a .bmp file image: uncompressed 8-, 24- and 32-bit bitmaps (a 32-bit bitmap's
// fourth byte is ignored, as the dialog's drawing does), bottom-up or top-down. None for
// anything else or for data that is cut or inconsistent; nothing is read outside `file`.
std::optional<RgbImage> decodeBmp(Bytes file);

// The first image of a .ico file image as RGBA: 8-, 24- and 32-bit device-independent bitmaps
// with their AND mask (a 32-bit image with alpha uses its alpha). None for PNG-compressed
// images and malformed data.
std::optional<RgbImage> decodeIco(Bytes file);

// The picture as RGBA with every pixel of its top-left pixel's colour fully transparent: the
// wizard's pictures mark their background that way.
RgbImage withTopLeftTransparent(const RgbImage& image);

// Where a picture of `size` starts in an area of `area` to be centred, rounded toward minus
// infinity: a picture larger than the area starts before it and is clipped on both sides.
int centredOrigin(int area, int size);

} // namespace fwup
