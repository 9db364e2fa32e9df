/*
 * Describes each product the end-to-end suites drive: its transport, simulator words, updater,
 * package, the flash ranges its dump holds, and its write block size. updatedFlash builds the
 * expected dump once per product by running the package tool over each range and caching the
 * result. simWords and updaterWords assemble command lines, runUpdater starts the updater under
 * the simulator's preload environment, and holdsThePackage compares an ended simulator's flash
 * with the cached expectation.
 */
#include "products.h"

#include "support/child_process.h"

#include <map>
#include <stdexcept>

namespace fwup::test {

const std::vector<ProductUnderTest>& productsUnderTest() {
    // Built once, on the first call. The dosemeter is the only row with two dumped ranges, so its
    // expected flash is 0x60000 + 0x100 bytes followed by the seal.
    static const std::vector<ProductUnderTest> products = {
        {"swiftprobe",
         "RS232",
         {},
         updaterPath("swiftprobe"),
         packagePath("swiftprobe"),
         {{0x104000, 0x7BFFC}},
         236},
        {"dosemeter",
         "USB CDC",
         {"cdc"},
         updaterPath("dosemeter"),
         packagePath("dosemeter"),
         {{0x20000, 0x60000}, {0xE4201000, 0x100}},
         236},
        {"multimeter",
         "USB HID",
         {"hid", "--product", "multimeter"},
         updaterPath("multimeter"),
         packagePath("multimeter"),
         {{0x104000, 0x3C000}},
         256},
        {"mas",
         "USB HID",
         {"hid", "--product", "mas"},
         updaterPath("mas"),
         packagePath("mas"),
         {{0x104000, 0x1C000}},
         128},
    };
    return products;
}

const ProductUnderTest& productUnderTest(std::string_view name) {
    for (const ProductUnderTest& product : productsUnderTest())
        if (product.name == name) return product;
    throw std::invalid_argument("no product " + std::string(name));
}

const std::string& updatedFlash(const ProductUnderTest& product) {
    static std::map<std::string, std::string> flashes;
    // operator[] inserts an empty string the first time a name is seen, so an empty entry means
    // not yet built. A built entry always ends with the 4-byte seal and is never empty again.
    std::string& flash = flashes[product.name];
    if (flash.empty()) {
        // Ranges are appended in the order of `dumped`. Each is the tool's bin output for the
        // package from start over length bytes, and its exit code is not checked.
        for (const auto& [start, length] : product.dumped)
            flash += runProgram({FWPKG_PATH, "bin", product.package, std::to_string(start),
                                 std::to_string(length)})
                         .out;
        flash += sealText;
    }
    return flash;
}

std::vector<std::string> simWords(const ProductUnderTest& product,
                                  const std::vector<BenchInstrument>& bench,
                                  const std::vector<std::string>& line) {
    std::vector<std::string> words = product.sim;
    words.insert(words.end(), line.begin(), line.end());
    // Instruments after the first are set apart by --next. For example, two instruments give:
    // product words, line options, --usb-port p0 --usb-serial s0 opts0, --next, --usb-port p1
    // --usb-serial s1 opts1.
    for (std::size_t k = 0; k < bench.size(); ++k) {
        if (k > 0) words.push_back("--next");
        words.insert(words.end(), {"--usb-port", bench[k].port, "--usb-serial", bench[k].serial});
        words.insert(words.end(), bench[k].options.begin(), bench[k].options.end());
    }
    return words;
}

std::vector<std::string> updaterWords(const ProductUnderTest& product,
                                      const std::vector<std::string>& words) {
    std::vector<std::string> all{product.updater};
    all.insert(all.end(), words.begin(), words.end());
    return all;
}

RunResult runUpdater(const SimProcess& sim, const ProductUnderTest& product,
                     const std::vector<std::string>& words, int timeoutMs) {
    // The simulator's preload environment is what lets the updater see the simulated devices.
    return runProgram(updaterWords(product, words), sim.preloadEnvironment(), timeoutMs);
}

bool holdsThePackage(const SimProcess& sim, std::size_t instrument,
                     const ProductUnderTest& product) {
    const std::vector<std::uint8_t> flash = sim.flash(instrument);
    // Compares byte for byte through std::string against the cached expectation from updatedFlash.
    return std::string(flash.begin(), flash.end()) == updatedFlash(product);
}

} // namespace fwup::test
