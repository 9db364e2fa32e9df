#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace fwup::test {

// One S-record line (without line end): type 0..9, address, data; the checksum is computed.
inline std::string sRecord(int type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
    const int addressBytes = (type == 2 || type == 8) ? 3 : (type == 3 || type == 7) ? 4 : 2;
    std::vector<std::uint8_t> bytes;
    bytes.push_back(static_cast<std::uint8_t>(addressBytes + data.size() + 1));
    for (int i = addressBytes - 1; i >= 0; --i)
        bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : bytes)
        sum += b;
    bytes.push_back(static_cast<std::uint8_t>(~sum));
    std::string line = "S" + std::to_string(type);
    char hex[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line;
}

struct SBlock {
    std::uint32_t address;
    std::vector<std::uint8_t> data;
};

// A whole S3 text: header, the blocks in records of at most `perRecord` bytes, end record; CR LF.
inline std::string sRecordText(const std::vector<SBlock>& blocks, std::size_t perRecord = 32) {
    std::string text = sRecord(0, 0, {'t', 'e', 's', 't'}) + "\r\n";
    for (const SBlock& block : blocks)
        for (std::size_t at = 0; at < block.data.size(); at += perRecord) {
            const std::size_t n = std::min(perRecord, block.data.size() - at);
            text += sRecord(3, block.address + static_cast<std::uint32_t>(at),
                            {block.data.begin() + at, block.data.begin() + at + n}) +
                    "\r\n";
        }
    return text + sRecord(7, 0, {}) + "\r\n";
}

} // namespace fwup::test
