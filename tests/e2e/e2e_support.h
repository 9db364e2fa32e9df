#pragma once

#include <cstdint>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

// What the end-to-end tests of the updater programs share: flash dumps and JSON answers.
namespace fwup::test {

using Bytes = std::vector<std::uint8_t>;

// The seal word as a sealed instrument holds it, and as erased flash does.
inline const Bytes sealBytes{0x21, 0x43, 0x65, 0x87};
inline const Bytes erasedSeal{0xFF, 0xFF, 0xFF, 0xFF};

// The last 4 bytes of a dump: the seal, where the simulators put it.
inline Bytes tail(const Bytes& flash) {
    return flash.size() < 4 ? flash : Bytes(flash.end() - 4, flash.end());
}

// A field of a JSON answer, by JSON pointer ("/instrument/build"), and its value.
using JsonField = std::pair<std::string, nlohmann::json>;

// The one JSON value `text` holds; a test failure (and null) when it is not exactly one line of
// valid JSON.
inline nlohmann::json parseJsonLine(const std::string& text) {
    EXPECT_TRUE(!text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1) << text;
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << text;
    return value;
}

inline void expectFields(const nlohmann::json& value, const std::vector<JsonField>& fields) {
    for (const auto& [pointer, expected] : fields) {
        const nlohmann::json::json_pointer at(pointer);
        ASSERT_TRUE(value.contains(at)) << pointer << " in " << value.dump();
        EXPECT_EQ(value.at(at), expected) << pointer;
    }
}

} // namespace fwup::test
