// The product's resources as the program sees them: what rc2cpp made of product.rc.
#include "package_bytes.h"
#include "platform/resources.h"
#include "support/file_bytes.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace fwup::test {
namespace {

// Copies a byte span into a std::string so it compares with file contents and prints in failure
// messages.
std::string asString(Bytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The unsigned little-endian value of `size` bytes at `at`, built from the highest byte down:
// bytes 18 00 give 24.
std::uint32_t le(Bytes b, std::size_t at, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = v << 8 | b[at + i];
    return v;
}

TEST(ProductResources, StringTableHoldsTheProductAndItsPages) {
    const Resources& r = productResources();
    // Strings 419 and 420 hold this same text.
    const std::string failed =
        "OK\n\n#FF0000Communication error occured.\n#FF0000Update did not succeed.";
    const std::pair<int, std::string> entries[] = {
        {403, "SWIFTPROBEnetline"},
        {406, "SWIFTPROBE"},
        {407, "RS"},
        {412, "\nPlease follow these instructions!\n\n"
              "<#0000FF\t1) Disconnect DC-Power-cable if connected.\n"
              "<#0000FF\t2) Make sure SWIFTPROBEnetline is turned off.\n"
              "<#0000FF\t3) Connect RS232 to the PC.\n"
              "<#0000FF\t4) Connect DC-Power-cable."},
        {413, "Cancel\n"},
        {414, "OK\n\n#0000FFConnection to SWIFTPROBEnetline established."},
        {416, "Start update\n\n#FF0000The following firmware update\n#FF0000is an irreversible "
              "procedure!"},
        {417, "Cancel\n\nUpdating firmware. Please wait ..."},
        {418, "Finish\n\nUpdate successful"},
        {419, failed},
        {420, failed},
        {422, "Quit\n\nUpdate not compatible with hardware version.\nPlease contact LMR."},
        {423, "Quit\n\nDowngrade not possible.\nPlease contact LMR."},
    };
    // Each id must hold exactly its text; the ids after must be absent (nullopt), not merely
    // empty.
    for (const auto& [id, text] : entries)
        EXPECT_EQ(r.string(id), text) << "string " << id;
    for (int absent : {404, 405, 408, 409, 415, 421})
        EXPECT_EQ(r.string(absent), std::nullopt) << absent;
}

TEST(ProductResources, VersionValuesGiveTheCaption) {
    const Resources& r = productResources();
    EXPECT_EQ(r.versionValue("ProductName"), "LMR SWIFTPROBEnetline Updater");
    EXPECT_EQ(r.versionValue("ProductVersion"), "2.0.13.0");
    EXPECT_EQ(r.versionValue("FileVersion"), "2.0.13.0");
    EXPECT_TRUE(r.versionValue("CompanyName"));
    EXPECT_TRUE(r.versionValue("FileDescription"));
}

TEST(ProductResources, FilesAreEmbeddedByteForByte) {
    const Resources& r = productResources();
    const std::string dir = FWUP_PRODUCT_DIR;
    // Each embedded resource is paired with its source: product files from the product directory,
    // the package from the build output directory.
    const std::pair<std::optional<Bytes>, std::string> files[] = {
        {r.bitmap(1), dir + "/picture-fallback.bmp"},
        {r.bitmap(410), dir + "/instrument-cable.bmp"},
        {r.bitmap(411), dir + "/instrument-data.bmp"},
        {r.icon(401), dir + "/updater.ico"},
        {r.data("image", 402), std::string(FWUP_PRODUCT_OUT) + "/package.s19"},
    };
    for (const auto& [blob, path] : files) {
        ASSERT_TRUE(blob) << path;
        const std::string expected = readFileBytes(path);
        // The source must not be empty, so an empty resource and an empty file cannot match.
        ASSERT_FALSE(expected.empty()) << path;
        EXPECT_TRUE(asString(*blob) == expected) << path;
    }
}

TEST(ProductResources, PicturesFitThePictureArea) {
    const Resources& r = productResources();
    // Each bitmap needs a 54-byte header: "BM", the file size field equal to the resource size,
    // uncompressed 24-bit pixels, and a width and height at most 160 by 120.
    for (int id : {1, 410, 411}) {
        const Bytes bmp = *r.bitmap(id);
        ASSERT_GT(bmp.size(), 54u);
        EXPECT_EQ(asString(bmp.first(2)), "BM") << id;
        EXPECT_EQ(le(bmp, 2, 4), bmp.size()) << id;
        EXPECT_EQ(le(bmp, 28, 2), 24u) << "bits per pixel, bitmap " << id;
        EXPECT_EQ(le(bmp, 30, 4), 0u) << "compression, bitmap " << id;
        const std::uint32_t width = le(bmp, 18, 4), height = le(bmp, 22, 4);
        EXPECT_TRUE(width > 0 && width <= 160 && height > 0 && height <= 120) << id;
    }
    // The icon header: reserved 0, type 1 and one image, whose directory entry gives 32 by 32 in
    // bytes 6 and 7; the image offset plus its size must equal the resource size, so the single
    // image ends the file.
    const Bytes ico = *r.icon(401);
    ASSERT_GT(ico.size(), 22u);
    EXPECT_EQ(le(ico, 0, 2), 0u);
    EXPECT_EQ(le(ico, 2, 2), 1u) << "icon type";
    EXPECT_EQ(le(ico, 4, 2), 1u) << "one image";
    EXPECT_EQ(ico[6], 32);
    EXPECT_EQ(ico[7], 32);
    EXPECT_EQ(le(ico, 18, 4) + le(ico, 14, 4), ico.size()) << "image offset + size";
}

TEST(ProductResources, PackageIsOneRegionWithTheIdentityBlock) {
    // Read from the embedded resource itself, so this checks what the program ships, not the file
    // on disk.
    const Bytes raw = *productResources().data("IMAGE", 402);
    const ReadPackage package(asString(raw));
    ASSERT_TRUE(package.image) << package.message;
    const auto regions = package.regions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].start, 0x104000u);
    EXPECT_EQ(regions[0].start + regions[0].length - 1, 0x17FFFBu);

    constexpr std::uint32_t block = 0x104040;
    EXPECT_EQ(package.text(block + 0x040), "LMR-Hallborn");
    EXPECT_EQ(package.text(block + 0x080), "SWIFTPROBE");
    EXPECT_EQ(package.text(block + 0x0B0).substr(0, 7), "LAN-PID");
    // The version fields are compared only for the demo package.
    if (!FWUP_PACKAGE_IS_DEMO) return; // a configured package states its own versions
    EXPECT_EQ(package.bytes(block + 0x110, 4), std::string(4, '\0'));
    EXPECT_EQ(package.text(block + 0x120), "V002.000.000-371");
    EXPECT_EQ(package.text(block + 0x190), "V001.000U");
    EXPECT_EQ(package.text(block + 0x1A0), "V002.000U");
    EXPECT_EQ(package.text(block + 0x1B0), "V002.000");
}

} // namespace
} // namespace fwup::test
