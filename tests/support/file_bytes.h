/*
 * Reads a whole file into a string and writes a string over a file, both in binary mode, so no
 * newline translation happens.
 */
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace fwup::test {

inline std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// trunc discards any earlier contents; failures aren't reported.
inline void writeFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace fwup::test
