#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace fwup::test {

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
