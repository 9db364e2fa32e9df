// fwpkg: looks into a firmware package with the updater's own S-record reader, so that what it
// shows is what the updater would program.
//
//   fwpkg info FILE                          regions, total size and the file's SHA-256
//   fwpkg bin FILE START LENGTH              the bytes of a range on stdout, 0xFF in gaps
//   fwpkg crc16 FILE START LENGTH [START LENGTH]
//   fwpkg crc32 FILE START LENGTH
//
// Exit codes: 0 done, 1 the file can't be read or parsed (or stdout fails), 2 usage error.
#include "binary_output.h"
#include "image/checksum.h"
#include "image/firmware_image.h"
#include "image/sha256.h"
#include "image/srecord.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fwup::AddressRange;
using fwup::FirmwareImage;

constexpr char usageText[] =
    "usage: fwpkg --help\n"
    "       fwpkg info FILE\n"
    "       fwpkg bin FILE START LENGTH\n"
    "       fwpkg crc16 FILE START LENGTH [START LENGTH]\n"
    "       fwpkg crc32 FILE START LENGTH\n"
    "Numbers are decimal or hexadecimal with 0x; a range must end at or below 0xFFFFFFFF.\n";

int usage(const char* problem) {
    std::fprintf(stderr, "fwpkg: %s\n%s", problem, usageText);
    return 2;
}

std::optional<std::uint32_t> parseNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// START and LENGTH words as a range; a range that runs past the 32-bit address space is refused.
std::optional<AddressRange> parseRange(const char* start, const char* length) {
    const auto s = parseNumber(start);
    const auto n = parseNumber(length);
    if (!s || !n || std::uint64_t{*s} + *n > 0x100000000u) return std::nullopt;
    return AddressRange{*s, *n};
}

// A file's bytes, allocated without value-initialisation: the read fills them anyway.
struct FileBytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

// The whole file in one read where its size is known; pipes and devices are read in pieces.
// Empty when the file can't be opened, read or held in memory.
std::optional<FileBytes> readWholeFile(const char* path) try {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), &std::fclose);
    if (!file) return std::nullopt;
    long known = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
        known = std::ftell(file.get());
        std::rewind(file.get());
    }
    // One byte more than announced, so that the loop sees the end in the same pass.
    std::size_t capacity = known > 0 ? static_cast<std::size_t>(known) + 1 : 65536;
    FileBytes bytes{std::make_unique_for_overwrite<char[]>(capacity), 0};
    while (std::size_t n =
               std::fread(bytes.data.get() + bytes.size, 1, capacity - bytes.size, file.get())) {
        bytes.size += n;
        if (bytes.size < capacity) continue;
        capacity *= 2;
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        std::memcpy(grown.get(), bytes.data.get(), bytes.size);
        bytes.data = std::move(grown);
    }
    if (std::ferror(file.get())) return std::nullopt;
    return bytes;
} catch (const std::bad_alloc&) {
    return std::nullopt;
}

// The package read into an image; with `sha256`, the file's SHA-256 as well (what the updater's
// records name the package by).
std::unique_ptr<FirmwareImage> loadImage(const char* path, std::string* sha256 = nullptr) {
    const auto text = readWholeFile(path);
    if (!text) {
        std::fprintf(stderr, "fwpkg: cannot read %s\n", path);
        return nullptr;
    }
    if (sha256)
        *sha256 =
            fwup::sha256Hex({reinterpret_cast<const std::uint8_t*>(text->data.get()), text->size});
    auto image = FirmwareImage::create();
    if (!image) return nullptr; // the allocation failure has been reported
    std::string message;
    if (fwup::parseSRecords(*image, text->data.get(), text->size, message) != 0) {
        std::fprintf(stderr, "fwpkg: %s: %s\n", path, message.c_str());
        return nullptr;
    }
    return image;
}

bool finishOutput() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    std::fputs("fwpkg: cannot write to standard output\n", stderr);
    return false;
}

int info(FirmwareImage& image, const std::string& sha256) {
    auto held = image.lock();
    if (!held.owns_lock()) return 1;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; auto region = image.regionAt(i); ++i) {
        std::printf("0x%08X 0x%08X %u\n", region->start, region->start + (region->length - 1),
                    region->length);
        total += region->length;
    }
    std::printf("total %llu\n", static_cast<unsigned long long>(total));
    std::printf("sha256 %s\n", sha256.c_str());
    return finishOutput() ? 0 : 1;
}

int bin(FirmwareImage& image, AddressRange range) {
    fwup::setBinaryOutput();
    std::vector<std::uint8_t> buffer(65536);
    std::uint64_t address = range.start;
    const std::uint64_t end = std::uint64_t{range.start} + range.length;
    while (address < end) {
        const auto count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size(), end - address));
        image.readFilled(static_cast<std::uint32_t>(address), count, buffer.data());
        if (std::fwrite(buffer.data(), 1, count, stdout) != count) break;
        address += count;
    }
    return finishOutput() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs("fwpkg reads a firmware package (Motorola S-records) with the updater's own\n"
                   "reader and shows its regions, its bytes or its device checksums.\n\n",
                   stdout);
        std::fputs(usageText, stdout);
        return 0;
    }
    if (argc < 3) return usage("missing command or file");
    const std::string_view command = argv[1];
    const char* path = argv[2];
    const int numbers = argc - 3;

    std::vector<AddressRange> ranges;
    if (command == "info") {
        if (numbers != 0) return usage("info takes only a file");
    } else if (command == "bin" || command == "crc16" || command == "crc32") {
        const bool twoRanges = command == "crc16" && numbers == 4;
        if (numbers != 2 && !twoRanges) return usage("wrong number of arguments");
        for (int i = 3; i < argc; i += 2) {
            auto range = parseRange(argv[i], argv[i + 1]);
            if (!range) return usage("bad START or LENGTH");
            ranges.push_back(*range);
        }
    } else {
        return usage("unknown command");
    }

    std::string sha256;
    auto image = loadImage(path, &sha256);
    if (!image) return 1;
    if (command == "info") return info(*image, sha256);
    if (command == "bin") return bin(*image, ranges[0]);
    if (command == "crc16")
        std::printf("0x%04X\n", fwup::imageChecksum(*image, ranges));
    else
        std::printf("0x%08X\n", fwup::imageCrc32(*image, ranges[0]));
    return finishOutput() ? 0 : 1;
}
