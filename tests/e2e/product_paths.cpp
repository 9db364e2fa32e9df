/*
 * Maps each of the four product names to its updater and package paths, which the *_PATH macros
 * fix at compile time, and answers updaterPath and packagePath from that table. A name not in the
 * table throws std::invalid_argument instead of yielding an empty path.
 */
#include "products.h"

#include <array>
#include <stdexcept>

// The Linux build's updaters and packages.
namespace fwup::test {
namespace {

struct Paths {
    std::string_view product;
    const char* updater;
    const char* package;
};

constexpr std::array<Paths, 4> builtPaths{{
    {"swiftprobe", SWIFTPROBE_UPDATER_PATH, SWIFTPROBE_PACKAGE_PATH},
    {"dosemeter", DOSEMETER_UPDATER_PATH, DOSEMETER_PACKAGE_PATH},
    {"multimeter", MULTIMETER_UPDATER_PATH, MULTIMETER_PACKAGE_PATH},
    {"mas", MAS_UPDATER_PATH, MAS_PACKAGE_PATH},
}};

// Linear search over the four rows; the first row whose name matches wins.
const Paths& pathsOf(std::string_view product) {
    for (const Paths& paths : builtPaths)
        if (paths.product == product) return paths;
    throw std::invalid_argument("no product " + std::string(product));
}

} // namespace

std::string updaterPath(std::string_view product) {
    return pathsOf(product).updater;
}

std::string packagePath(std::string_view product) {
    return pathsOf(product).package;
}

} // namespace fwup::test
