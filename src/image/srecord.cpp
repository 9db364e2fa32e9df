#include "image/srecord.h"

#include "image/firmware_image.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace fwup {

namespace {

constexpr char nul = 0x00;
constexpr char ctrlZ = 0x1A;
constexpr char cr = 0x0D;
constexpr char lf = 0x0A;
constexpr std::size_t messageSize = 255;

constexpr std::array<std::int8_t, 256> makeHexTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& value : table)
        value = -1;
    for (int c = '0'; c <= '9'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) {
        table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
        table[static_cast<std::size_t>(c - 'A' + 'a')] = static_cast<std::int8_t>(c - 'A' + 10);
    }
    return table;
}

constexpr auto hexValue = makeHexTable();

// The reader's working record for one call.
struct ParseState {
    std::size_t lineCount = 0; // line ends consumed so far
    std::size_t position = 0;  // index of the next character
    const char* text = nullptr;
    std::size_t length = 0;
    std::uint8_t checksum = 0;
    const char* error = nullptr; // first error of the current record; null while all is well

    bool atEnd() const { return position >= length; }
    unsigned char peek() const { return static_cast<unsigned char>(text[position]); }

    // One byte as two hex digits, high digit first, added to the running checksum.
    bool readHexByte(std::uint8_t& out) {
        int value = 0;
        for (int digit = 0; digit < 2; ++digit) {
            if (atEnd()) {
                error = "Unexpected end of text";
                return false;
            }
            const int nibble = hexValue[peek()];
            if (nibble < 0) {
                error = "Expected Hex character : 0..9, A..F";
                return false;
            }
            value = value * 16 + nibble;
            ++position;
        }
        out = static_cast<std::uint8_t>(value);
        checksum = static_cast<std::uint8_t>(checksum + out);
        return true;
    }

    // Reads one record and stores its data; false with `error` set when it is rejected.
    bool readRecord(FirmwareImage& image) {
        checksum = 0;
        if (peek() != 'S') {
            error = "Unexpected character";
            return false;
        }
        ++position;
        if (atEnd()) {
            error = "Unexpected end of text";
            return false;
        }
        const unsigned char typeChar = peek();
        if (typeChar < 0x20 || typeChar > 0x7F) {
            error = "Unexpected character";
            return false;
        }
        ++position;
        const int type = typeChar - '0';

        std::uint8_t count = 0;
        if (!readHexByte(count)) return false;
        std::array<std::uint8_t, 255> bytes; // address, data and checksum byte
        for (unsigned i = 0; i < count; ++i) {
            if (!readHexByte(bytes[i])) return false;
        }
        if (checksum != 0xFF) {
            error = "Checksum error !";
            return false;
        }
        if (type < 1 || type > 3) return true; // header, count and end records store nothing

        const unsigned addressSize = static_cast<unsigned>(type) + 1;
        if (count < addressSize + 1) {
            error = "Record too short"; // no room for the address and the checksum
            return false;
        }
        std::uint32_t address = 0;
        for (unsigned i = 0; i < addressSize; ++i)
            address = (address << 8) | bytes[i];
        const std::uint32_t size = count - addressSize - 1;
        if (size == 0) return true;
        if (std::uint64_t{address} + size - 1 > 0xFFFFFFFFu) {
            error = "Address out of range";
            return false;
        }
        if (image.addBlock(address, bytes.data() + addressSize, size) != 0) {
            // addBlock also refuses when memory runs out (the user has been told): only call it
            // an overlap when data is really there.
            const bool overlaps =
                image.readBlock(address, address + size - 1, 0, nullptr, nullptr, 1) != 0;
            error = overlaps ? "Areas overlap" : "Out of memory";
            return false;
        }
        return true;
    }
};

void setMessage(std::string& message, std::size_t line, const char* text) {
    char buffer[messageSize];
    std::snprintf(buffer, sizeof buffer, "Error in line %zu: %s", line, text);
    message = buffer;
}

} // namespace

int parseSRecords(FirmwareImage& image, const char* text, std::size_t length,
                  std::string& message) {
    message.clear();
    auto held = image.lock();
    if (!held.owns_lock()) {
        message = "Firmware image is busy";
        return -5;
    }
    ParseState state;
    state.text = text;
    state.length = text ? length : 0;
    for (;;) {
        if (state.atEnd() || state.peek() == nul || state.peek() == ctrlZ) return 0;
        if (!state.readRecord(image)) break;
        if (state.atEnd()) return 0;
        const unsigned char c = state.peek();
        if (c == cr || c == lf) {
            ++state.lineCount;
            ++state.position;
            if (!state.atEnd() && (state.peek() == cr || state.peek() == lf)) ++state.position;
        } else if (c != nul && c != ctrlZ) {
            state.error = "Expected CR or LF";
            break;
        }
    }
    setMessage(message, state.lineCount + 1, state.error);
    return -5;
}

} // namespace fwup
