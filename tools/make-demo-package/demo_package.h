#pragma once

// What every product's demo package is made of: its versions, its pseudo-random data and the
// S-record lines that carry them.
#include <cstddef>
#include <cstdint>
#include <string>

namespace demo {

struct Version {
    int version;
    int subversion;
    int revision; // -n: release candidate n
    int build;
};

struct MajorMinor {
    int major;
    int minor;
};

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
