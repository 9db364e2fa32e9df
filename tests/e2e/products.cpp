#include "products.h"

#include "support/child_process.h"

#include <map>
#include <stdexcept>

namespace fwup::test {

const std::vector<ProductUnderTest>& productsUnderTest() {
    static const std::vector<ProductUnderTest> products = {
        {"swiftprobe",
         "RS232",
         {},
         SWIFTPROBE_UPDATER_PATH,
         SWIFTPROBE_PACKAGE_PATH,
         {{0x104000, 0x7BFFC}},
         236},
        {"dosemeter",
         "USB CDC",
         {"cdc"},
         DOSEMETER_UPDATER_PATH,
         DOSEMETER_PACKAGE_PATH,
         {{0x20000, 0x60000}, {0xE4201000, 0x100}},
         236},
        {"multimeter",
         "USB HID",
         {"hid", "--product", "multimeter"},
         MULTIMETER_UPDATER_PATH,
         MULTIMETER_PACKAGE_PATH,
         {{0x104000, 0x3C000}},
         256},
        {"mas",
         "USB HID",
         {"hid", "--product", "mas"},
         MAS_UPDATER_PATH,
         MAS_PACKAGE_PATH,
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
    std::string& flash = flashes[product.name];
    if (flash.empty()) {
        for (const auto& [start, length] : product.dumped)
            flash += runProgram({FWPKG_PATH, "bin", product.package, std::to_string(start),
                                 std::to_string(length)})
                         .out;
        flash += sealText;
    }
    return flash;
}

} // namespace fwup::test
