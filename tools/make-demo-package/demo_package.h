#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the demo package generator's products share: the options, the data pattern and the
// S-record writer. Each product's shape lives in a file of its own.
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
// identity block cannot hold, empty with `problem` saying why.
std::string swiftprobePackage(const Options& options, std::string& problem);
std::string dosemeterPackage(const Options& options, std::string& problem);

// A pseudo-random byte for each address, so that a byte that lands at the wrong address shows.
std::uint8_t dataByte(std::uint32_t address);

// Writes S-records (CR LF) into a text.
class RecordWriter {
public:
    explicit RecordWriter(std::string& out) : out_(out) {}
    void record(char type, std::uint32_t address, int addressBytes, const std::uint8_t* data,
                std::size_t size);
    // S3 records of `recordSize` bytes over `size` bytes of `data` from `address`; the last one
    // holds what is left.
    void dataRecords(std::uint32_t address, const std::uint8_t* data, std::size_t size,
                     std::size_t recordSize);

private:
    void hex(std::uint8_t b);
    std::string& out_;
};

// The header record every package begins with: S0 "Firmware.s19".
void writeHeader(RecordWriter& writer);

void putU32(std::uint8_t* block, std::size_t offset, std::uint32_t value);

} // namespace demo
