#pragma once

#include "driver/byte_channel.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace fwup::test {

// A byte channel whose far end is a function: every write is handed to `respond`, whose answer
// bytes are then there to be read. Reads that cannot be filled take what there is and fail at
// once (as a time-out would).
class FakeChannel final : public ByteChannel {
public:
    using Frame = std::vector<std::uint8_t>;
    std::function<Frame(const Frame&)> respond = [](const Frame&) { return Frame{}; };
    std::vector<Frame> writes;
    std::deque<std::uint8_t> pending;
    int purges = 0;
    // Every call in order: 'w' a write, 'r' a read, 'p' a purge; and each read's time-out.
    std::string calls;
    std::vector<unsigned> readTimeouts;

    bool write(std::span<const std::uint8_t> bytes) override {
        calls += 'w';
        writes.emplace_back(bytes.begin(), bytes.end());
        for (std::uint8_t b : respond(writes.back()))
            pending.push_back(b);
        return true;
    }
    std::size_t read(std::span<std::uint8_t> bytes, unsigned timeoutMs) override {
        calls += 'r';
        readTimeouts.push_back(timeoutMs);
        std::size_t n = 0;
        while (n < bytes.size() && !pending.empty()) {
            bytes[n++] = pending.front();
            pending.pop_front();
        }
        return n;
    }
    void purge() override {
        calls += 'p';
        ++purges;
        pending.clear();
    }
};

// A response frame: 68 L L 68 80 00 cmd data sum 16.
inline std::vector<std::uint8_t> responseFrame(std::uint8_t command,
                                               const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> f{0x68,
                                static_cast<std::uint8_t>(data.size()),
                                static_cast<std::uint8_t>(data.size()),
                                0x68,
                                0x80,
                                0x00,
                                command};
    std::uint8_t sum = static_cast<std::uint8_t>(0x80 + command);
    for (std::uint8_t b : data) {
        f.push_back(b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    f.push_back(sum);
    f.push_back(0x16);
    return f;
}

} // namespace fwup::test
