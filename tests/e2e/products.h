#pragma once

#include "support/child_process.h"
#include "support/sim_process.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The products of the build as the end-to-end suites drive them against the simulator: their
// updaters and packages, their simulators, and what an updated instrument holds. Linux only: the
// simulator's lines and testbeds.
namespace fwup::test {

// Where the test program's build keeps the product's ("mas") updater and package: each program
// says (the Linux build's, product_paths.cpp; the Windows build's under wine, from its
// environment).
std::string updaterPath(std::string_view product);
std::string packagePath(std::string_view product);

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

// One instrument on the bench: the socket it is plugged into, its USB serial number, and its own
// simulator options.
struct BenchInstrument {
    std::string port;
    std::string serial;
    std::vector<std::string> options;
};

// The simulator of `product` serving each instrument of `bench`, in their order of appearance;
// `line` holds the options of the line, which come before the first instrument's.
std::vector<std::string> simWords(const ProductUnderTest& product,
                                  const std::vector<BenchInstrument>& bench,
                                  const std::vector<std::string>& line = {"--exit-after-start"});

// The product's updater's command line with `words`.
std::vector<std::string> updaterWords(const ProductUnderTest& product,
                                      const std::vector<std::string>& words);
// The product's updater with `words`, on the simulator's testbed, to its end (or `timeoutMs`).
RunResult runUpdater(const SimProcess& sim, const ProductUnderTest& product,
                     const std::vector<std::string>& words, int timeoutMs = 120000);

// Instrument `instrument` of the simulator, which has ended, holds the product's package, sealed.
bool holdsThePackage(const SimProcess& sim, std::size_t instrument,
                     const ProductUnderTest& product);

} // namespace fwup::test
