#include "app/ui/fltk/bitmap_decode.h"

#include <array>
#include <cstddef>

namespace fwup {

namespace {

// Pictures and icons are small; the limits keep a hostile header from asking for gigabytes.
constexpr std::int64_t maxSide = 8192;
constexpr std::int64_t maxPixels = 16 * 1024 * 1024;

constexpr std::size_t fileHeaderSize = 14;
constexpr std::size_t infoHeaderSize = 40; // BITMAPINFOHEADER; later versions only add fields
constexpr std::uint32_t uncompressed = 0;  // BI_RGB

std::uint16_t u16(Bytes b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t u32(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::int32_t i32(Bytes b, std::size_t at) {
    return static_cast<std::int32_t>(u32(b, at));
}

// True when [offset, offset + length) lies inside a buffer of `size` bytes.
bool fits(std::size_t size, std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
}

// The bytes of one stored row of `width` pixels at `bits` a pixel: padded to four bytes.
std::uint64_t rowStride(std::int64_t width, int bits) {
    return (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bits) + 31) / 32 * 4;
}

// A device-independent bitmap: its header (BITMAPINFOHEADER or a later version) at `header`,
// the colour table right after it. `pixelsAt` is where the pixel rows start (none: right after
// the colour table, as in an icon). `rows` is the number of pixel rows (an icon's header counts
// its mask too).
struct Dib {
    std::int64_t width = 0;
    std::int64_t rows = 0;
    bool bottomUp = true;
    int bits = 0;
    std::vector<std::array<std::uint8_t, 3>> palette;
    std::size_t pixels = 0; // offset of the first stored row in the buffer
    std::uint64_t stride = 0;
};

std::optional<Dib> readDib(Bytes data, std::size_t header, std::optional<std::size_t> pixelsAt,
                           bool icon) {
    if (!fits(data.size(), header, infoHeaderSize)) return std::nullopt;
    const std::uint32_t headerSize = u32(data, header);
    if (headerSize < infoHeaderSize || !fits(data.size(), header, headerSize)) return std::nullopt;
    Dib dib;
    dib.width = i32(data, header + 4);
    std::int64_t height = i32(data, header + 8);
    const std::uint16_t planes = u16(data, header + 12);
    dib.bits = u16(data, header + 14);
    const std::uint32_t compression = u32(data, header + 16);
    const std::uint32_t coloursUsed = u32(data, header + 32);
    if (planes != 1 || compression != uncompressed) return std::nullopt;
    if (dib.bits != 8 && dib.bits != 24 && dib.bits != 32) return std::nullopt;
    if (icon) {
        // The height covers the colour rows and the AND mask below them; icons are bottom-up.
        if (height <= 0 || height % 2 != 0) return std::nullopt;
        height /= 2;
    }
    dib.bottomUp = height > 0;
    dib.rows = height < 0 ? -height : height;
    if (dib.width <= 0 || dib.rows <= 0 || dib.width > maxSide || dib.rows > maxSide ||
        dib.width * dib.rows > maxPixels)
        return std::nullopt;

    std::uint64_t tableAt = static_cast<std::uint64_t>(header) + headerSize;
    if (dib.bits == 8) {
        const std::uint32_t entries = coloursUsed == 0 ? 256 : coloursUsed;
        if (entries > 256 || !fits(data.size(), tableAt, entries * 4ull)) return std::nullopt;
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::size_t at = static_cast<std::size_t>(tableAt) + i * 4;
            dib.palette.push_back({data[at + 2], data[at + 1], data[at]}); // stored B, G, R
        }
        tableAt += entries * 4ull;
    }
    const std::uint64_t start = pixelsAt ? *pixelsAt : tableAt;
    dib.stride = rowStride(dib.width, dib.bits);
    // The last row needs only its pixels, not its padding: some writers leave that out.
    const std::uint64_t lastRowBytes = (static_cast<std::uint64_t>(dib.width) * dib.bits + 7) / 8;
    if (!fits(data.size(), start, dib.stride * static_cast<std::uint64_t>(dib.rows - 1)) ||
        !fits(data.size(), start + dib.stride * static_cast<std::uint64_t>(dib.rows - 1),
              lastRowBytes))
        return std::nullopt;
    dib.pixels = static_cast<std::size_t>(start);
    return dib;
}

// The offset of stored row `y` counted from the top of the picture.
std::size_t rowOffset(const Dib& dib, std::int64_t y) {
    const std::int64_t stored = dib.bottomUp ? dib.rows - 1 - y : y;
    return dib.pixels + static_cast<std::size_t>(dib.stride * static_cast<std::uint64_t>(stored));
}

// Decodes the colour rows into RGB; the fourth byte of 32-bit pixels goes to `alpha` when given.
std::optional<RgbImage> decodeRows(Bytes data, const Dib& dib,
                                   std::vector<std::uint8_t>* alpha = nullptr) {
    RgbImage image;
    image.width = static_cast<int>(dib.width);
    image.height = static_cast<int>(dib.rows);
    image.depth = 3;
    image.pixels.resize(static_cast<std::size_t>(dib.width * dib.rows) * 3);
    if (alpha) alpha->assign(static_cast<std::size_t>(dib.width * dib.rows), 0xFF);
    std::size_t out = 0;
    for (std::int64_t y = 0; y < dib.rows; ++y) {
        const std::size_t row = rowOffset(dib, y);
        for (std::int64_t x = 0; x < dib.width; ++x) {
            std::array<std::uint8_t, 3> rgb;
            if (dib.bits == 8) {
                const std::uint8_t index = data[row + static_cast<std::size_t>(x)];
                if (index >= dib.palette.size()) return std::nullopt; // no such colour
                rgb = dib.palette[index];
            } else {
                const std::size_t at = row + static_cast<std::size_t>(x) * (dib.bits / 8);
                rgb = {data[at + 2], data[at + 1], data[at]};
                if (alpha && dib.bits == 32)
                    (*alpha)[static_cast<std::size_t>(y * dib.width + x)] = data[at + 3];
            }
            image.pixels[out++] = rgb[0];
            image.pixels[out++] = rgb[1];
            image.pixels[out++] = rgb[2];
        }
    }
    return image;
}

} // namespace

std::optional<RgbImage> decodeBmp(Bytes file) {
    if (file.size() < fileHeaderSize || file[0] != 'B' || file[1] != 'M') return std::nullopt;
    const std::uint32_t pixelsAt = u32(file, 10);
    const std::optional<Dib> dib = readDib(file, fileHeaderSize, pixelsAt, false);
    if (!dib) return std::nullopt;
    return decodeRows(file, *dib);
}

std::optional<RgbImage> decodeIco(Bytes file) {
    constexpr std::size_t dirSize = 6;
    constexpr std::size_t entrySize = 16;
    if (file.size() < dirSize + entrySize) return std::nullopt;
    if (u16(file, 0) != 0 || u16(file, 2) != 1 || u16(file, 4) == 0) return std::nullopt;
    const std::uint32_t length = u32(file, dirSize + 8);
    const std::uint32_t offset = u32(file, dirSize + 12);
    if (!fits(file.size(), offset, length)) return std::nullopt;
    const Bytes image = file.subspan(offset, length);
    if (image.size() >= 4 && image[0] == 0x89 && image[1] == 'P' && image[2] == 'N' &&
        image[3] == 'G')
        return std::nullopt; // PNG-compressed icons are not supported

    const std::optional<Dib> dib = readDib(image, 0, std::nullopt, true);
    if (!dib) return std::nullopt;
    std::vector<std::uint8_t> alpha;
    std::optional<RgbImage> rgb = decodeRows(image, *dib, &alpha);
    if (!rgb) return std::nullopt;

    bool hasAlpha = false;
    if (dib->bits == 32)
        for (std::uint8_t a : alpha)
            if (a != 0) hasAlpha = true;
    if (!hasAlpha) {
        // The AND mask (one bit a pixel, 1 = transparent) follows the colour rows; an icon
        // without one is opaque.
        Dib mask = *dib;
        mask.bits = 1;
        mask.stride = rowStride(dib->width, 1);
        mask.pixels = dib->pixels + static_cast<std::size_t>(dib->stride * dib->rows);
        const bool present = fits(image.size(), mask.pixels, mask.stride * mask.rows);
        for (std::int64_t y = 0; y < dib->rows; ++y)
            for (std::int64_t x = 0; x < dib->width; ++x) {
                bool transparent = false;
                if (present) {
                    const std::uint8_t byte =
                        image[rowOffset(mask, y) + static_cast<std::size_t>(x / 8)];
                    transparent = (byte >> (7 - x % 8) & 1) != 0;
                }
                alpha[static_cast<std::size_t>(y * dib->width + x)] = transparent ? 0 : 0xFF;
            }
    }

    RgbImage rgba;
    rgba.width = rgb->width;
    rgba.height = rgb->height;
    rgba.depth = 4;
    rgba.pixels.reserve(alpha.size() * 4);
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        rgba.pixels.insert(rgba.pixels.end(),
                           rgb->pixels.begin() + static_cast<std::ptrdiff_t>(i * 3),
                           rgb->pixels.begin() + static_cast<std::ptrdiff_t>(i * 3 + 3));
        rgba.pixels.push_back(alpha[i]);
    }
    return rgba;
}

RgbImage withTopLeftTransparent(const RgbImage& image) {
    RgbImage out;
    out.width = image.width;
    out.height = image.height;
    out.depth = 4;
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    if (image.depth < 3 || image.pixels.size() < count * image.depth || count == 0) {
        out.width = out.height = 0;
        return out;
    }
    const std::size_t d = static_cast<std::size_t>(image.depth);
    const std::uint8_t* key = image.pixels.data();
    out.pixels.resize(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = image.pixels.data() + i * d;
        const bool keyed = p[0] == key[0] && p[1] == key[1] && p[2] == key[2];
        out.pixels[i * 4] = p[0];
        out.pixels[i * 4 + 1] = p[1];
        out.pixels[i * 4 + 2] = p[2];
        out.pixels[i * 4 + 3] = keyed ? 0 : (d == 4 ? p[3] : 0xFF);
    }
    return out;
}

int centredOrigin(int area, int size) {
    const int free = area - size;
    return free >= 0 ? free / 2 : -((-free + 1) / 2);
}

} // namespace fwup
