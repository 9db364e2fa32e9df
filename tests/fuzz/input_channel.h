#pragma once

#include "driver/byte_channel.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <vector>

// What the fuzz targets of the bootloader conversations share: a line that answers from the
// fuzz input, and what the write blocks sent over it carried.
namespace fwup::fuzz {

// Answers every read from the fuzz input, in order, whatever was written. The input's first
// byte picks which reads (by their number, modulo 8) are cut short: half of the bytes arrive,
// then the read fails, as on a line that goes quiet.
class InputChannel final : public ByteChannel {
public:
    InputChannel(const std::uint8_t* data, std::size_t size) {
        if (size > 0) {
            partialMask_ = data[0];
            data_ = data + 1;
            left_ = size - 1;
        }
    }
    bool write(std::span<const std::uint8_t> bytes) override {
        written.emplace_back(bytes.begin(), bytes.end());
        return true;
    }
    std::size_t read(std::span<std::uint8_t> bytes, unsigned) override {
        const bool partial = ((partialMask_ >> (reads_++ % 8)) & 1) != 0 && bytes.size() > 1;
        const std::size_t wanted = partial ? bytes.size() / 2 : bytes.size();
        const std::size_t n = std::min(wanted, left_);
        if (n > 0) std::memcpy(bytes.data(), data_, n);
        data_ += n;
        left_ -= n;
        return n;
    }
    void purge() override {}

    std::vector<std::vector<std::uint8_t>> written;

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t left_ = 0;
    std::uint8_t partialMask_ = 0;
    unsigned reads_ = 0;
};

// The package bytes the write-block frames sent since `from` carried, by address.
inline std::map<std::uint32_t, std::uint8_t> blockBytes(const InputChannel& channel,
                                                        std::size_t from) {
    std::map<std::uint32_t, std::uint8_t> bytes;
    for (std::size_t i = from; i < channel.written.size(); ++i) {
        const std::vector<std::uint8_t>& f = channel.written[i];
        if (f.size() < 13 || f[6] != 2) continue;
        const std::size_t length = f[1];
        if (length + 9 > 4 + 236 + 9) std::abort(); // never more than a frame carries
        const std::uint32_t base = f[7] | (f[8] << 8) | (f[9] << 16) | (std::uint32_t{f[10]} << 24);
        for (std::size_t k = 4; k < length; ++k)
            bytes[base + static_cast<std::uint32_t>(k - 4)] = f[7 + k];
    }
    return bytes;
}

} // namespace fwup::fuzz
