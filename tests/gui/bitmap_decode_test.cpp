/*
 * Tests the BMP and ICO decoders and two picture helpers against files built byte by byte here.
 * makeBmp and makeIco write little-endian headers through put16, put32 and putInfoHeader and pad
 * each row to stride(), so a test can build a valid file and then change one field or cut it
 * short. pixelsOf and alphaOf read a decoded RgbImage back as RGB triples and alpha bytes whatever
 * its depth. The last test runs the same decoders on the product's own resources.
 */
#include "app/ui/fltk/bitmap_decode.h"
#include "platform/resources.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace fwup {
namespace {

using Rgb = std::array<std::uint8_t, 3>;
using Buffer = std::vector<std::uint8_t>;

// Little-endian, low byte first; put32 below writes its four bytes in the same order.
void put16(Buffer& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Buffer& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A BITMAPINFOHEADER at `at`.
void putInfoHeader(Buffer& b, std::size_t at, int width, int height, int bits,
                   std::uint32_t coloursUsed = 0) {
    // Header size 40, then width, height, planes and bit count; the compression field at offset 16
    // stays zero from the zero-filled buffer.
    put32(b, at, 40);
    put32(b, at + 4, static_cast<std::uint32_t>(width));
    put32(b, at + 8, static_cast<std::uint32_t>(height));
    put16(b, at + 12, 1);
    put16(b, at + 14, static_cast<std::uint32_t>(bits));
    put32(b, at + 32, coloursUsed);
}

// Rows are padded to whole 32-bit words: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12 bytes,
// and width 3 at 1 bit gives 4.
std::size_t stride(int width, int bits) {
    return (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
}

// A .bmp file of `rows` (top row first). 8 bits: the pixels are palette indices (red channel),
// the palette is `palette`. `topDown` stores a negative height.
Buffer makeBmp(const std::vector<std::vector<Rgb>>& rows, int bits, bool topDown = false,
               const std::vector<Rgb>& palette = {}) {
    const int height = static_cast<int>(rows.size());
    const int width = static_cast<int>(rows.front().size());
    const std::size_t tableBytes = palette.size() * 4;
    // Pixels follow the 14-byte file header, the 40-byte info header and 4 bytes per palette
    // entry.
    const std::size_t pixelsAt = 14 + 40 + tableBytes;
    Buffer b(pixelsAt + stride(width, bits) * height, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<std::uint32_t>(b.size()));
    put32(b, 10, static_cast<std::uint32_t>(pixelsAt));
    putInfoHeader(b, 14, width, topDown ? -height : height, bits,
                  static_cast<std::uint32_t>(palette.size()));
    for (std::size_t i = 0; i < palette.size(); ++i) {
        // Palette entries are stored blue, green, red, with the fourth byte left zero.
        b[54 + i * 4] = palette[i][2];
        b[54 + i * 4 + 1] = palette[i][1];
        b[54 + i * 4 + 2] = palette[i][0];
    }
    for (int y = 0; y < height; ++y) {
        // Bottom-up files store the first given row last, so row 0 of a 2-row picture lands at
        // stored row 1.
        const int stored = topDown ? y : height - 1 - y;
        std::size_t at = pixelsAt + stride(width, bits) * stored;
        for (const Rgb& p : rows[y]) {
            if (bits == 8) {
                b[at++] = p[0];
                continue;
            }
            b[at++] = p[2];
            b[at++] = p[1];
            b[at++] = p[0];
            if (bits == 32) b[at++] = 0x00; // no alpha: must not make the pixel transparent
        }
    }
    return b;
}

Bytes bytes(const Buffer& b) {
    return Bytes(b.data(), b.size());
}

// Steps by the image's depth and takes the first three channels, so it reads RGB and RGBA images
// alike.
std::vector<Rgb> pixelsOf(const RgbImage& image) {
    std::vector<Rgb> out;
    for (std::size_t i = 0; i + 2 < image.pixels.size(); i += static_cast<std::size_t>(image.depth))
        out.push_back({image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]});
    return out;
}

const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255}, black{0, 0, 0},
    grey{128, 128, 128};

// 3 pixels wide: 9 bytes of pixels and 3 of padding per 24-bit row.
const std::vector<std::vector<Rgb>> picture{{red, green, blue}, {white, black, grey}};
const std::vector<Rgb> picturePixels{red, green, blue, white, black, grey};

TEST(BitmapDecode, ReadsTrueColourBitmapsInEveryStorageOrder) {
    struct Case {
        int bits;
        bool topDown;
    };
    for (const Case c : {Case{24, false}, Case{24, true}, Case{32, false}, Case{32, true}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, top-down " << c.topDown);
        const std::optional<RgbImage> image = decodeBmp(bytes(makeBmp(picture, c.bits, c.topDown)));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 3);
        EXPECT_EQ(image->height, 2);
        EXPECT_EQ(image->depth, 3);
        EXPECT_EQ(pixelsOf(*image), picturePixels);
    }
}

TEST(BitmapDecode, ReadsPaletteBitmaps) {
    const std::vector<Rgb> palette{red, green, blue, white, black, grey};
    const std::vector<std::vector<Rgb>> indices{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
                                                {{3, 0, 0}, {4, 0, 0}, {5, 0, 0}}};
    const std::optional<RgbImage> image = decodeBmp(bytes(makeBmp(indices, 8, false, palette)));
    ASSERT_TRUE(image);
    EXPECT_EQ(pixelsOf(*image), picturePixels);
}

// The 3 padding bytes after the last stored row are dropped.
TEST(BitmapDecode, AcceptsAFinalRowWithoutPadding) {
    Buffer file = makeBmp(picture, 24);
    file.resize(file.size() - 3);
    const std::optional<RgbImage> image = decodeBmp(bytes(file));
    ASSERT_TRUE(image);
    EXPECT_EQ(pixelsOf(*image), picturePixels);
}

// Every cut of a valid file is refused (ASan checks that nothing past the cut is read).
TEST(BitmapDecode, RefusesEveryCutFile) {
    const Buffer full = makeBmp(picture, 24);
    // Sizes from this one up are accepted by the test above, so only shorter cuts are tried.
    const std::size_t shortest = full.size() - 3; // the last row's padding may go
    for (std::size_t size = 0; size < shortest; ++size) {
        const Buffer cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(decodeBmp(bytes(cut))) << size << " bytes";
    }
}

TEST(BitmapDecode, RefusesMalformedHeaders) {
    const std::vector<Rgb> palette{red, green};
    struct Case {
        const char* what;
        Buffer file;
    };
    // Takes the buffer by value, so each case changes its own copy of the base file.
    auto with = [](Buffer b, auto change) {
        change(b);
        return b;
    };
    const Buffer bmp = makeBmp(picture, 24);
    const Buffer indexed = makeBmp(
        {{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}}, 8, false, palette);
    // Offsets into the file: 10 pixel offset, 14 header size, 18 width, 22 height, 26 planes, 28
    // bit count, 30 compression, 46 colours used. In the indexed file the top row is stored last,
    // so b.size() - 4 is its first pixel, and index 2 falls outside a 2-entry palette.
    const std::vector<Case> cases{
        {"no BM", with(bmp, [](Buffer& b) { b[1] = 'A'; })},
        {"RLE compression", with(bmp, [](Buffer& b) { put32(b, 30, 1); })},
        {"16 bits", with(bmp, [](Buffer& b) { put16(b, 28, 16); })},
        {"two planes", with(bmp, [](Buffer& b) { put16(b, 26, 2); })},
        {"core header", with(bmp, [](Buffer& b) { put32(b, 14, 12); })},
        {"header past the end", with(bmp, [](Buffer& b) { put32(b, 14, 4000); })},
        {"zero width", with(bmp, [](Buffer& b) { put32(b, 18, 0); })},
        {"zero height", with(bmp, [](Buffer& b) { put32(b, 22, 0); })},
        {"negative width",
         with(bmp, [](Buffer& b) { put32(b, 18, static_cast<std::uint32_t>(-3)); })},
        {"most negative height",
         with(bmp, [](Buffer& b) { put32(b, 22, static_cast<std::uint32_t>(INT_MIN)); })},
        {"huge width", with(bmp, [](Buffer& b) { put32(b, 18, 0x7FFFFFFF); })},
        {"pixels past the end", with(bmp, [](Buffer& b) { put32(b, 10, 0xFFFFFFF0); })},
        {"index outside the palette", with(indexed, [](Buffer& b) { b[b.size() - 4] = 2; })},
        {"palette of 300", with(indexed, [](Buffer& b) { put32(b, 46, 300); })},
        {"palette past the end", with(indexed, [](Buffer& b) { put32(b, 46, 200); })},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(decodeBmp(bytes(c.file))) << c.what;
}

// An .ico with one image of `rows`: `bits` 24 or 32; the AND mask marks `masked` (row, column)
// pixels transparent; 32-bit pixels carry `alpha`.
Buffer makeIco(const std::vector<std::vector<Rgb>>& rows, int bits, std::uint8_t alpha,
               const std::vector<std::pair<int, int>>& masked) {
    const int height = static_cast<int>(rows.size());
    const int width = static_cast<int>(rows.front().size());
    const std::size_t colourBytes = stride(width, bits) * height;
    const std::size_t maskStride = stride(width, 1);
    Buffer image(40 + colourBytes + maskStride * height, 0);
    // The header height counts the colour rows and the AND-mask rows together, hence twice the
    // picture's height.
    putInfoHeader(image, 0, width, height * 2, bits);
    for (int y = 0; y < height; ++y) {
        std::size_t at = 40 + stride(width, bits) * (height - 1 - y);
        for (const Rgb& p : rows[y]) {
            image[at++] = p[2];
            image[at++] = p[1];
            image[at++] = p[0];
            if (bits == 32) image[at++] = alpha;
        }
    }
    // Column x sets bit 7 - x % 8 of byte x / 8, in mask rows stored bottom-up like the colour
    // rows.
    for (const auto& [y, x] : masked)
        image[40 + colourBytes + maskStride * (height - 1 - y) + x / 8] |=
            static_cast<std::uint8_t>(0x80 >> (x % 8));
    // A 6-byte directory (type 1 at offset 2, one image at offset 4) and one 16-byte entry whose
    // bit count, size and data offset (22) sit at +6, +8 and +12.
    Buffer file(6 + 16 + image.size(), 0);
    put16(file, 2, 1);
    put16(file, 4, 1);
    file[6] = static_cast<std::uint8_t>(width);
    file[7] = static_cast<std::uint8_t>(height);
    put16(file, 6 + 4, 1);
    put16(file, 6 + 6, static_cast<std::uint32_t>(bits));
    put32(file, 6 + 8, static_cast<std::uint32_t>(image.size()));
    put32(file, 6 + 12, 6 + 16);
    std::copy(image.begin(), image.end(), file.begin() + 6 + 16);
    return file;
}

// Takes every fourth byte from index 3; only meaningful for 4-channel images.
std::vector<std::uint8_t> alphaOf(const RgbImage& image) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 3; i < image.pixels.size(); i += 4)
        out.push_back(image.pixels[i]);
    return out;
}

TEST(BitmapDecode, ReadsTheIconsTransparency) {
    struct Case {
        const char* what;
        int bits;
        std::uint8_t alpha;
        std::vector<std::uint8_t> expected;
    };
    // The mask marks the first row's middle pixel and the second row's last.
    const std::vector<std::pair<int, int>> masked{{0, 1}, {1, 2}};
    // Expected alpha per pixel, top row first: the masked pixels (0, 1) and (1, 2) become 0. An
    // all-zero alpha channel makes the decoder fall back on the mask, while alpha 0x80 is taken as
    // it is and the mask is ignored.
    const std::vector<Case> cases{
        {"24 bits: the AND mask", 24, 0, {255, 0, 255, 255, 255, 0}},
        {"32 bits without alpha: the AND mask", 32, 0, {255, 0, 255, 255, 255, 0}},
        {"32 bits with alpha: the alpha", 32, 0x80, {128, 128, 128, 128, 128, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<RgbImage> icon =
            decodeIco(bytes(makeIco(picture, c.bits, c.alpha, masked)));
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->depth, 4);
        EXPECT_EQ(pixelsOf(*icon), picturePixels);
        EXPECT_EQ(alphaOf(*icon), c.expected);
    }
}

TEST(BitmapDecode, RefusesMalformedIcons) {
    const Buffer ico = makeIco(picture, 32, 0xFF, {});
    Buffer png = ico;
    // Offset 22 is where the image data begins; a PNG signature there must be refused.
    png[22] = 0x89;
    png[23] = 'P';
    png[24] = 'N';
    png[25] = 'G';
    Buffer cursor = ico;
    put16(cursor, 2, 2);
    Buffer outside = ico;
    put32(outside, 6 + 12, 0xFFFFFFF0);
    Buffer oddHeight = ico;
    // The embedded header height (offset 22 + 8) set to 5, an odd number that cannot be split into
    // colour and mask rows.
    put32(oddHeight, 22 + 8, 5);
    for (const Buffer& bad : {png, cursor, outside, oddHeight})
        EXPECT_FALSE(decodeIco(bytes(bad)));
    // Cuts before the end of the colour rows are refused; a cut mask only loses transparency.
    const std::size_t colourEnd = 22 + 40 + stride(3, 32) * 2;
    for (std::size_t size = 0; size < ico.size(); ++size) {
        const Buffer cut(ico.begin(), ico.begin() + static_cast<std::ptrdiff_t>(size));
        const std::optional<RgbImage> icon = decodeIco(bytes(cut));
        // From colourEnd on, the result is not checked; only reading within the cut is checked, by
        // ASan.
        if (size < colourEnd) {
            EXPECT_FALSE(icon) << size << " bytes";
        }
    }
}

TEST(BitmapDecode, MakesTheTopLeftColourTransparent) {
    const std::vector<std::vector<Rgb>> rows{{grey, red, grey}, {blue, grey, white}};
    const std::optional<RgbImage> image = decodeBmp(bytes(makeBmp(rows, 24)));
    ASSERT_TRUE(image);
    const RgbImage keyed = withTopLeftTransparent(*image);
    EXPECT_EQ(keyed.depth, 4);
    EXPECT_EQ(pixelsOf(keyed), pixelsOf(*image));
    // The top-left colour is grey, so the three grey pixels at indices 0, 2 and 4 get alpha 0 and
    // the others 255; the colours stay the same.
    EXPECT_EQ(alphaOf(keyed), (std::vector<std::uint8_t>{0, 255, 0, 255, 0, 255}));
}

TEST(BitmapDecode, CentresPicturesRoundingDown) {
    struct Case {
        int area, size, origin;
    };
    // The origin is (area - size) / 2 rounded toward minus infinity: 160 and 201 give -41 / 2 =
    // -21, not -20; 120 and 117 give 1.
    for (const Case c :
         {Case{160, 150, 5}, Case{120, 110, 5}, Case{160, 160, 0}, Case{160, 200, -20},
          Case{120, 100, 10}, Case{160, 201, -21}, Case{160, 161, -1}, Case{120, 117, 1}})
        EXPECT_EQ(centredOrigin(c.area, c.size), c.origin) << c.area << " " << c.size;
}

// The product's own pictures and icon: they must decode, and their backgrounds are keyed out.
TEST(BitmapDecode, ReadsTheProductsPicturesAndIcon) {
    const Resources& resources = productResources();
    for (int id : {1, 410, 411}) {
        SCOPED_TRACE(id);
        const std::optional<Bytes> file = resources.bitmap(id);
        ASSERT_TRUE(file);
        const std::optional<RgbImage> image = decodeBmp(*file);
        ASSERT_TRUE(image);
        EXPECT_LE(image->width, 160);
        EXPECT_LE(image->height, 120);
        // The first alpha byte belongs to the top-left pixel, which the keying always makes
        // transparent.
        EXPECT_EQ(alphaOf(withTopLeftTransparent(*image)).front(), 0);
    }
    const std::optional<Bytes> icon = resources.icon(401);
    ASSERT_TRUE(icon);
    const std::optional<RgbImage> rgba = decodeIco(*icon);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->width, 32);
    EXPECT_EQ(rgba->height, 32);
}

} // namespace
} // namespace fwup
