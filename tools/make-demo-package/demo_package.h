#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// What the demo package generator's products share: the options, the data pattern, the numbers
// of an identity block and the S-record writer. Each product's shape lives in a file of its own.
namespace demo {

enum class Layout { current, com, oldest };

struct Version {
    int version = 0;
    int subversion = 0;
    int revision = 0; // -n: release candidate n
    int build = 0;
};

struct MajorMinor {
    int major;
    int minor;
};

// The command line; every product fills in what is not given with its own defaults.
struct Options {
    std::string output;
    std::string product = "swiftprobe";
    std::optional<Layout> layout;
    std::optional<Version> version;
    std::optional<MajorMinor> minimum;
    std::optional<MajorMinor> btlMin;
    std::optional<MajorMinor> btlMax;
    std::optional<std::string> config;
};

// The package text of each product, or, when the options ask for something the product's
// identity block cannot hold, empty with `problem` saying why. meterPackage makes the TARVO
// meters' ("multimeter", "mas").
std::string swiftprobePackage(const Options& options, std::string& problem);
std::string dosemeterPackage(const Options& options, std::string& problem);
std::string meterPackage(const Options& options, std::string& problem);

// The data byte at `address`: a hash of the address, so that a byte that lands at the wrong
// address shows, and no two records carry the same bytes.
inline std::uint8_t dataByte(std::uint32_t address) {
    std::uint32_t x = address * 0x9E3779B1u;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return static_cast<std::uint8_t>(x);
}

// Numbers in an identity block, little-endian.
inline void putU16(std::uint8_t* block, std::size_t offset, std::uint16_t value) {
    block[offset] = static_cast<std::uint8_t>(value);
    block[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void putU32(std::uint8_t* block, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        block[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Appends Motorola S-records (CR LF) to a text.
class RecordWriter {
public:
    explicit RecordWriter(std::string& out) : out_(out) {}

    void record(char type, std::uint32_t address, int addressBytes, const std::uint8_t* data,
                std::size_t size) {
        const auto count = static_cast<std::uint8_t>(addressBytes + size + 1);
        out_ += 'S';
        out_ += type;
        unsigned sum = count;
        hex(count);
        for (int i = addressBytes - 1; i >= 0; --i) {
            const auto b = static_cast<std::uint8_t>(address >> (8 * i));
            sum += b;
            hex(b);
        }
        for (std::size_t i = 0; i < size; ++i) {
            sum += data[i];
            hex(data[i]);
        }
        hex(static_cast<std::uint8_t>(~sum));
        out_ += "\r\n";
    }

    // S3 records of `recordSize` bytes over `size` bytes of `data` from `address`; the last one
    // holds what is left.
    void dataRecords(std::uint32_t address, const std::uint8_t* data, std::size_t size,
                     std::size_t recordSize) {
        for (std::size_t done = 0; done < size; done += recordSize)
            record('3', address + static_cast<std::uint32_t>(done), 4, data + done,
                   size - done < recordSize ? size - done : recordSize);
    }

    // The S0 header every package begins with.
    void header() {
        static constexpr char name[] = "Firmware.s19";
        record('0', 0, 2, reinterpret_cast<const std::uint8_t*>(name), sizeof name - 1);
    }

private:
    void hex(std::uint8_t b) {
        static constexpr char digits[] = "0123456789ABCDEF";
        out_ += digits[b >> 4];
        out_ += digits[b & 15];
    }
    std::string& out_;
};

} // namespace demo
