#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The products of the build as the end-to-end suites drive them against the simulator: their
// updaters and packages, their simulators, and what an updated instrument holds. Linux only: the
// simulator's lines and testbeds.
namespace fwup::test {

struct ProductUnderTest {
    std::string name;             // "swiftprobe"
    std::string transport;        // "RS232", "USB CDC", "USB HID"
    std::vector<std::string> sim; // the simulator's first words ("hid", "--product", "mas")
    std::string updater;
    std::string package;
    // The ranges the dump holds before the seal word, in order: (start, length).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> dumped;
    std::uint32_t blockBytes; // the data a write block carries
};

// Every product of the build, in transport order.
const std::vector<ProductUnderTest>& productsUnderTest();
const ProductUnderTest& productUnderTest(std::string_view name);

// The seal word that ends a dump of a complete application.
inline constexpr std::string_view sealText{"\x21\x43\x65\x87", 4};

// What the dump (and --flash file) of an instrument updated with the product's package holds: the
// package over each range (0xFF where it has no data), then the seal.
const std::string& updatedFlash(const ProductUnderTest& product);

} // namespace fwup::test
