#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace fwup {

// SHA-256 (FIPS 180-4) of a whole byte string: what a record names the package by, and what
// `sha256sum` gives for the same bytes.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);
// The digest as 64 lower-case hex digits.
std::string sha256Hex(std::span<const std::uint8_t> bytes);

} // namespace fwup
